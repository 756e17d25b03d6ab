; The setup program of the Windows download, made by scripts/package_windows.sh:
;   makensis -DVERSION=0.1.0 -DBUILD_VERSION=0.1.0+g26c6aa5 -DBUILD_NUMBER=412
;            -DBITS=32|64 -DFILES=<folder> -DOUT_FILE=<setup.exe> pelko_tstr.nsi
; BUILD_VERSION names the commit built (the programs' --version and version
; strings); the list of installed programs shows it, so that an upgrade can
; be told from a reinstall. BUILD_NUMBER is the fourth field of the numeric
; version. Without them: VERSION and 0.
; <folder> holds what the zip holds: pelko_tstr.exe, pelko_tstr.com, README.txt
; and LICENSE.txt.
;
; It installs them into Program Files, adds Start-menu entries (the window, the
; window on the simulated controller, a command prompt where "pelko_tstr"
; works, the README) and an entry in the system's list of installed programs,
; and writes an uninstaller that takes every one of these away again. A
; reinstall or an upgrade goes into the folder of the install before it, or,
; given another folder (/D=), first takes the earlier install away. Silent
; with /S (the check in CI installs, runs and uninstalls it that way).

!ifndef VERSION | BITS | FILES | OUT_FILE
  !error "VERSION, BITS, FILES and OUT_FILE must be defined"
!endif
!ifndef BUILD_VERSION
  !define BUILD_VERSION "${VERSION}"
!endif
!ifndef BUILD_NUMBER
  !define BUILD_NUMBER 0
!endif

Unicode true
!if ${BITS} == 64
  Target amd64-unicode
!endif

!include "MUI2.nsh"
!include "x64.nsh"
!include "FileFunc.nsh"

!define PRODUCT "Pelko bench test"
!define PUBLISHER "Pelko Bench Test Developers"
; The key of the list of installed programs.
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\PelkoBenchTest"
!define MENU_FOLDER "$SMPROGRAMS\${PRODUCT}"
!define PROMPT_LINK "Pelko command prompt.lnk"

Name "${PRODUCT} ${BUILD_VERSION}"
OutFile "${OUT_FILE}"
!if ${BITS} == 64
  InstallDir "$PROGRAMFILES64\Pelko bench test"
!else
  InstallDir "$PROGRAMFILES\Pelko bench test"
!endif
; An earlier install's folder, from its entry in the list of installed
; programs; /D= on the command line still wins.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel admin
; The program's icon, and the product's name where NSIS names itself.
!define MUI_ICON "${__FILEDIR__}/pelko_tstr.ico"
!define MUI_UNICON "${__FILEDIR__}/pelko_tstr.ico"
BrandingText "${PRODUCT} ${BUILD_VERSION}"
SetCompressor /SOLID lzma
ShowInstDetails show
ShowUninstDetails show
VIProductVersion "${VERSION}.${BUILD_NUMBER}"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "FileVersion" "${BUILD_VERSION}"
VIAddVersionKey "ProductVersion" "${BUILD_VERSION}"
VIAddVersionKey "FileDescription" "${PRODUCT} setup"
VIAddVersionKey "LegalCopyright" "MIT licence"

!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_LICENSE "${FILES}/LICENSE.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\README.txt"
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Start the Pelko loopback test"
!define MUI_FINISHPAGE_RUN_FUNCTION RunProgram
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; The 64-bit program goes to the 64-bit Program Files and registers in the
; 64-bit view of the registry; a 64-bit setup refuses a 32-bit Windows.
Function .onInit
  SetShellVarContext all
!if ${BITS} == 64
  ${IfNot} ${RunningX64}
    MessageBox MB_OK|MB_ICONSTOP "This is the 64-bit setup; this Windows is 32-bit. Use the 32-bit setup."
    Abort
  ${EndIf}
  SetRegView 64
!endif
FunctionEnd

Function un.onInit
  SetShellVarContext all
!if ${BITS} == 64
  SetRegView 64
!endif
FunctionEnd

; The window from the last page, started in the user's Documents as the
; Start-menu entry starts it.
Function RunProgram
  SetShellVarContext current
  SetOutPath "$DOCUMENTS"
  Exec '"$INSTDIR\pelko_tstr.exe"'
  SetShellVarContext all
FunctionEnd

Section "Program"
  ; An earlier install, wherever it went: its own uninstaller takes it away
  ; (files, Start menu, list entry), run in place (_?=) so that ExecWait
  ; waits for it; then the uninstaller itself and the emptied folder go.
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != ""
  ${AndIf} ${FileExists} "$0\uninstall.exe"
    DetailPrint "Removing the earlier install in $0"
    ExecWait '"$0\uninstall.exe" /S _?=$0'
    Delete "$0\uninstall.exe"
    RMDir "$0"
  ${EndIf}

  SetOutPath "$INSTDIR"
  File "${FILES}/pelko_tstr.exe"
  File "${FILES}/pelko_tstr.com"
  File "${FILES}/README.txt"
  File "${FILES}/LICENSE.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; PTEST.LOG goes to the current folder: the shortcuts start the program in
  ; the Documents folder of the user who installs it, where that user may
  ; write. $DOCUMENTS is read in the user's context (in the context of all
  ; users it is the shared Public Documents); the shortcuts themselves go
  ; into the Start menu of all users. The working folder of a shortcut is
  ; the output path at the time it is created.
  SetShellVarContext current
  SetOutPath "$DOCUMENTS"
  SetShellVarContext all
  CreateDirectory "${MENU_FOLDER}"
  CreateShortcut "${MENU_FOLDER}\Pelko Loopback Test.lnk" "$INSTDIR\pelko_tstr.exe"
  CreateShortcut "${MENU_FOLDER}\Pelko Loopback Test (simulated).lnk" "$INSTDIR\pelko_tstr.exe" "--simulate"
  ; A command prompt in Documents with the program's folder first on its
  ; path, so that "pelko_tstr ..." runs the console twin there.
  CreateShortcut "${MENU_FOLDER}\${PROMPT_LINK}" "$SYSDIR\cmd.exe" \
    '/k set "PATH=$INSTDIR;%PATH%" & pelko_tstr --version' "$INSTDIR\pelko_tstr.exe" 0
  CreateShortcut "${MENU_FOLDER}\README.lnk" "$INSTDIR\README.txt"
  SetOutPath "$INSTDIR"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${BUILD_VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\pelko_tstr.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ; In KB, as the list of installed programs shows it.
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; Takes away exactly what the setup put there; PTEST.LOG files are the
; user's and stay where they were written.
Section "Uninstall"
  Delete "$INSTDIR\pelko_tstr.exe"
  Delete "$INSTDIR\pelko_tstr.com"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"

  Delete "${MENU_FOLDER}\Pelko Loopback Test.lnk"
  Delete "${MENU_FOLDER}\Pelko Loopback Test (simulated).lnk"
  Delete "${MENU_FOLDER}\${PROMPT_LINK}"
  Delete "${MENU_FOLDER}\README.lnk"
  RMDir "${MENU_FOLDER}"

  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
