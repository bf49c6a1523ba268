; The Windows installer: a per-user install without administrator rights.
; makensis -DVERSION=1.2.3 -DDEPLOY_DIR=<deploy folder> -DOUT_FILE=<setup.exe> installer.nsi
; Silent: Quillora-Setup-<version>.exe /S; uninstall silently with
; uninstall.exe /S, adding /PURGE to remove the history and settings too.

; The program is 64-bit only, so the installer is too (and runs on Wine
; without its 32-bit part).
Target amd64-unicode
!include "MUI2.nsh"
!include "FileFunc.nsh"

!ifndef VERSION
  !error "VERSION is not defined"
!endif

Name "Quillora"
OutFile "${OUT_FILE}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\Quillora"
InstallDirRegKey HKCU "Software\Quillora" "InstallDir"
SetCompressor /SOLID lzma
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1049 "ProductName" "Quillora"
VIAddVersionKey /LANG=1049 "FileDescription" "Установка Quillora"
VIAddVersionKey /LANG=1049 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1049 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1049 "LegalCopyright" "Quillora"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Quillora"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"

!define MUI_FINISHPAGE_RUN "$INSTDIR\Quillora.exe"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Russian"

; A running Quillora.exe cannot be replaced or removed, and what it writes to
; the data folder must not be cut off: the user quits it first. Windows keeps
; a running program's file from being opened for writing, which tells that it
; runs without matching a copy started from elsewhere. A silent run gives up
; with exit code 2.
!macro REFUSE_WHILE_RUNNING
  retry_running_check:
  IfFileExists "$INSTDIR\Quillora.exe" 0 not_running
  ClearErrors
  FileOpen $0 "$INSTDIR\Quillora.exe" a
  IfErrors running
  FileClose $0
  Goto not_running
  running:
  MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
    "Quillora сейчас запущена.$\r$\n$\r$\nЗакройте её: правый щелчок по значку в трее, «Выйти». Затем нажмите «Повтор»." \
    /SD IDCANCEL IDRETRY retry_running_check
  SetErrorLevel 2
  Quit
  not_running:
!macroend

Function .onInit
  ; Shortcuts and the uninstall entry belong to this user only.
  SetShellVarContext current
  !insertmacro REFUSE_WHILE_RUNNING
FunctionEnd

Section "Quillora"
  SetOutPath "$INSTDIR"
  File /r "${DEPLOY_DIR}\*.*"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\Quillora.lnk" "$INSTDIR\Quillora.exe"

  WriteRegStr HKCU "Software\Quillora" "InstallDir" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Quillora"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Quillora"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Quillora.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Function un.onInit
  SetShellVarContext current
  !insertmacro REFUSE_WHILE_RUNNING
FunctionEnd

Section "Uninstall"
  ; Only what the installer put there: a folder chosen by the user may hold
  ; other files, so it is never removed recursively as a whole.
  Delete "$INSTDIR\Quillora.exe"
  Delete "$INSTDIR\Qt6*.dll"
  Delete "$INSTDIR\libstdc++-6.dll"
  Delete "$INSTDIR\libgcc_s_seh-1.dll"
  Delete "$INSTDIR\libwinpthread-1.dll"
  RMDir /r "$INSTDIR\platforms"
  RMDir /r "$INSTDIR\styles"
  RMDir /r "$INSTDIR\tls"
  RMDir /r "$INSTDIR\imageformats"
  RMDir /r "$INSTDIR\translations"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\Quillora.lnk"

  DeleteRegValue HKCU "${RUN_KEY}" "Quillora"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DeleteRegKey HKCU "Software\Quillora"

  ; The history and settings stay unless the user asks for them to go.
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/PURGE" $1
  IfErrors 0 purge
  MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 \
    "Удалить также историю буфера обмена и настройки?" /SD IDNO IDYES purge
  Goto done
purge:
  RMDir /r "$LOCALAPPDATA\Quillora"
done:
SectionEnd
