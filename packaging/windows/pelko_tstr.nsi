; The setup program of the Windows download, made by scripts/package_windows.sh:
;   makensis -DVERSION=0.1.0 -DBITS=32|64 -DFILES=<folder> -DOUT_FILE=<setup.exe> pelko_tstr.nsi
; <folder> holds what the zip holds: pelko_tstr.exe, pelko_tstr.com, README.txt
; and LICENSE.txt.
;
; It installs them into Program Files, adds a Start-menu entry for the window
; and an entry in the system's list of installed programs, and writes an
; uninstaller that takes every one of these away again. Silent with /S (the
; check in CI installs, runs and uninstalls it that way).

!ifndef VERSION | BITS | FILES | OUT_FILE
  !error "VERSION, BITS, FILES and OUT_FILE must be defined"
!endif

Unicode true
!if ${BITS} == 64
  Target amd64-unicode
!endif

!include "MUI2.nsh"
!include "x64.nsh"

!define PRODUCT "Pelko bench test"
!define PUBLISHER "Pelko Bench Test Developers"
; The key of the list of installed programs.
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\PelkoBenchTest"
!define MENU_FOLDER "$SMPROGRAMS\${PRODUCT}"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUT_FILE}"
!if ${BITS} == 64
  InstallDir "$PROGRAMFILES64\Pelko bench test"
!else
  InstallDir "$PROGRAMFILES\Pelko bench test"
!endif
RequestExecutionLevel admin
SetCompressor /SOLID lzma
ShowInstDetails show
ShowUninstDetails show
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${PRODUCT} setup"
VIAddVersionKey "LegalCopyright" "MIT licence"

!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_LICENSE "${FILES}/LICENSE.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\README.txt"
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

Section "Program"
  SetOutPath "$INSTDIR"
  File "${FILES}/pelko_tstr.exe"
  File "${FILES}/pelko_tstr.com"
  File "${FILES}/README.txt"
  File "${FILES}/LICENSE.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; PTEST.LOG goes to the current folder: the shortcut starts the program in
  ; the user's documents, where a user may write.
  CreateDirectory "${MENU_FOLDER}"
  SetOutPath "$DOCUMENTS"
  CreateShortcut "${MENU_FOLDER}\Pelko Loopback Test.lnk" "$INSTDIR\pelko_tstr.exe"
  CreateShortcut "${MENU_FOLDER}\Pelko Loopback Test (simulated).lnk" "$INSTDIR\pelko_tstr.exe" "--simulate"
  CreateShortcut "${MENU_FOLDER}\README.lnk" "$INSTDIR\README.txt"
  SetOutPath "$INSTDIR"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\pelko_tstr.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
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
  Delete "${MENU_FOLDER}\README.lnk"
  RMDir "${MENU_FOLDER}"

  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
