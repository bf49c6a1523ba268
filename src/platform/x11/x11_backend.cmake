# The Linux desktop backend, chosen when X11 and its companions are present
# and QUILLORA_X11 is on; otherwise the caller falls back to the null backend.
# Sets QUILLORA_X11_BACKEND to ON when it has created quillora_platform.
option(QUILLORA_X11 "Build the X11 desktop backend on Linux" ON)
set(QUILLORA_X11_BACKEND OFF)
if(QUILLORA_X11 AND UNIX AND NOT APPLE)
  find_package(X11 COMPONENTS Xtst Xi)
  find_package(PkgConfig)
  if(PkgConfig_FOUND)
    pkg_check_modules(QUILLORA_SECRET IMPORTED_TARGET libsecret-1 gio-2.0)
  endif()
  if(X11_FOUND AND X11_Xtst_FOUND AND X11_Xi_FOUND AND QUILLORA_SECRET_FOUND)
    find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
    add_library(quillora_platform STATIC
      ${CMAKE_CURRENT_LIST_DIR}/x11_keys.cpp
      ${CMAKE_CURRENT_LIST_DIR}/x11_desktop.cpp
      ${CMAKE_CURRENT_LIST_DIR}/x11_processes.cpp
      ${CMAKE_CURRENT_LIST_DIR}/x11_autostart.cpp
      ${CMAKE_CURRENT_LIST_DIR}/x11_secret.cpp
      ${CMAKE_CURRENT_LIST_DIR}/x11_shell.cpp)
    target_link_libraries(quillora_platform PRIVATE
      X11::X11 X11::Xtst X11::Xi PkgConfig::QUILLORA_SECRET OpenSSL::Crypto)
    # Tells which program owns the clipboard when its window does not say.
    if(X11_XRes_FOUND)
      target_link_libraries(quillora_platform PRIVATE X11::XRes)
      target_compile_definitions(quillora_platform PRIVATE QUILLORA_HAVE_XRES)
    else()
      message(STATUS "X11 backend without XRes (libxres-dev): some clipboard owners stay unnamed")
    endif()
    set(QUILLORA_X11_BACKEND ON)
    set_property(GLOBAL PROPERTY QUILLORA_X11_BACKEND ON)
  else()
    message(STATUS "X11 backend off: needs libx11-dev, libxtst-dev, libxi-dev and libsecret-1-dev")
  endif()
endif()
