quillora_add_test(NAME test_x11_pure SOURCES platform/test_x11_pure.cpp
  LIBS quillora_desktop quillora_config quillora_platform)

# Real X calls: a private Xvfb with a window manager, keys pressed by xdotool
# (needs Xvfb, openbox, xdotool, xterm, setxkbmap, dbus-run-session).
find_package(X11 REQUIRED)
add_executable(test_x11_desktop platform/test_x11_desktop.cpp)
target_link_libraries(test_x11_desktop PRIVATE quillora_desktop quillora_config quillora_platform
  quillora_test_support Qt6::Test Qt6::Widgets X11::X11 quillora_warnings)
add_test(NAME test_x11_desktop
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/platform/run_under_xvfb.sh $<TARGET_FILE:test_x11_desktop>)
set_tests_properties(test_x11_desktop PROPERTIES LABELS e2e TIMEOUT 120)

# Data protection: with a real keyring (needs gnome-keyring, dbus-run-session,
# secret-tool) and, as a unit test, without any.
quillora_add_test(NAME test_x11_keyring SOURCES platform/test_x11_keyring.cpp
  LIBS quillora_cloud quillora_desktop quillora_config quillora_platform)
# The same session bus also carries a stand-in file manager for "show in folder".
find_package(PkgConfig REQUIRED)
pkg_check_modules(QUILLORA_TEST_GIO REQUIRED IMPORTED_TARGET gio-2.0)
add_executable(fake_file_manager support/fake_file_manager.cpp)
target_link_libraries(fake_file_manager PRIVATE PkgConfig::QUILLORA_TEST_GIO quillora_warnings)
add_test(NAME test_x11_keyring_session
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/platform/run_with_keyring.sh $<TARGET_FILE:test_x11_keyring>)
set_tests_properties(test_x11_keyring_session PROPERTIES LABELS e2e TIMEOUT 120
  ENVIRONMENT "QUILLORA_FAKE_FILE_MANAGER=$<TARGET_FILE:fake_file_manager>")
