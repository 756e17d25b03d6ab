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
; and writes an uninstaller that takes every one of these away again, the
; folders the setup made for them included. A reinstall or an upgrade goes
; into the folder of the install before it, or, given another folder (/D=),
; first takes the earlier install away. Silent with /S (the check in CI
; installs, runs and uninstalls it that way).
;
; The 32-bit setup is an ANSI (8-bit) NSIS program, which the 9x family
; (Windows 98 SE, Me) runs as well as the NT family; the 64-bit one is
; Unicode, as a 64-bit NSIS program must be. Either refuses a Windows older
; than the program's oldest: Windows 98 Second Edition (4.10.2222) in the 9x
; family, NT 4.0 in the NT family.

!ifndef VERSION | BITS | FILES | OUT_FILE
  !error "VERSION, BITS, FILES and OUT_FILE must be defined"
!endif
!ifndef BUILD_VERSION
  !define BUILD_VERSION "${VERSION}"
!endif
!ifndef BUILD_NUMBER
  !define BUILD_NUMBER 0
!endif

!if ${BITS} == 64
  Unicode true
  Target amd64-unicode
!else
  Unicode false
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
; The oldest Windows of each family the program runs on.
!define OLDEST_TEXT "Windows 98 Second Edition or Windows NT 4.0"

Name "${PRODUCT} ${BUILD_VERSION}"
; The title of the setup's window and of its message boxes.
Caption "${PRODUCT} ${BUILD_VERSION} Setup"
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
; Any setup refuses a Windows older than the program's oldest, with the
; reason (in a silent setup with its exit status only: 2).
Function .onInit
  SetShellVarContext all
  ; Product is 0 in the 9x family, the product type in the NT family; in the
  ; 9x family the build number is the low word of the one Windows gives.
  GetWinVer $0 Major
  GetWinVer $1 Minor
  GetWinVer $2 Build
  GetWinVer $3 Product
  IntOp $2 $2 & 0xFFFF
  ; $6: major * 100 + minor (410 for 98 and 98 SE, 490 for Me, 400 for NT 4.0).
  IntOp $6 $0 * 100
  IntOp $6 $6 + $1
  StrCpy $4 "ok"
  ${If} $3 == 0
    ; 9x family: 4.10 build 2222 (98 SE) and later.
    ${If} $6 < 410
      StrCpy $4 "old"
    ${ElseIf} $6 == 410
    ${AndIf} $2 < 2222
      StrCpy $4 "old"
    ${EndIf}
    StrCpy $5 "Windows $0.$1 (build $2, the 9x family)"
  ${Else}
    ${If} $6 < 400
      StrCpy $4 "old"
    ${EndIf}
    StrCpy $5 "Windows NT $0.$1 (build $2)"
  ${EndIf}
  ${If} $4 == "old"
    MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} needs ${OLDEST_TEXT}, or a later Windows. This is $5, on which the program cannot run: nothing has been installed." /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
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
  SetOutPath "$INSTDIR"
  Exec '"$INSTDIR\pelko_tstr.exe" --in-documents'
FunctionEnd

; The folders of a path that the setup made, from the top: the uninstaller
; takes them away again once they are empty (C:\Tools of /D=C:\Tools\Pelko
; when there was no C:\Tools). Kept in the list entry as CreatedFolder.
!macro RemoveCreatedParents UN
  ; $R0 the install folder, $R1 the highest folder the setup made ("": none
  ; above the install folder): every parent up to $R1, if empty.
  ${If} $R1 != ""
  ${AndIf} $R1 != $R0
    StrCpy $R2 $R0
    ${Do}
      ${${UN}GetParent} $R2 $R2
      ${If} $R2 == ""
        ${ExitDo}
      ${EndIf}
      RMDir $R2
      ${If} $R2 == $R1
        ${ExitDo}
      ${EndIf}
    ${Loop}
  ${EndIf}
!macroend

Section "Program"
  ; An earlier install, wherever it went: its own uninstaller takes it away
  ; (files, Start menu, list entry), run in place (_?=) so that ExecWait
  ; waits for it; then the uninstaller itself and the emptied folder go.
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != ""
  ${AndIf} ${FileExists} "$0\uninstall.exe"
    ReadRegStr $R1 HKLM "${UNINSTALL_KEY}" "CreatedFolder"
    DetailPrint "Removing the earlier install in $0"
    ExecWait '"$0\uninstall.exe" /S _?=$0'
    Delete "$0\uninstall.exe"
    RMDir "$0"
    ; Run in place, the uninstaller could not take its own folder nor the
    ; ones above it that the earlier setup made.
    StrCpy $R0 $0
    !insertmacro RemoveCreatedParents ""
  ${EndIf}

  ; The highest folder of the install folder's path that is not there yet.
  StrCpy $R1 ""
  StrCpy $R2 "$INSTDIR"
  ${Do}
    ${If} ${FileExists} "$R2\*.*"
      ${ExitDo}
    ${EndIf}
    StrCpy $R1 $R2
    ${GetParent} $R2 $R2
  ${LoopUntil} $R2 == ""

  SetOutPath "$INSTDIR"
  File "${FILES}/pelko_tstr.exe"
  File "${FILES}/pelko_tstr.com"
  File "${FILES}/README.txt"
  File "${FILES}/LICENSE.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; PTEST.LOG goes to the current folder. The shortcuts are in the Start
  ; menu of all users, so no folder fixed now can be each user's own: the
  ; window's entries start in the program's folder and pass --in-documents,
  ; with which the program itself changes to the Documents folder of the
  ; user who started it (shell32's folder calls, every family). The working
  ; folder of a shortcut is the output path at the time it is created.
  SetOutPath "$INSTDIR"
  CreateDirectory "${MENU_FOLDER}"
  CreateShortcut "${MENU_FOLDER}\Pelko Loopback Test.lnk" "$INSTDIR\pelko_tstr.exe" "--in-documents"
  CreateShortcut "${MENU_FOLDER}\Pelko Loopback Test (simulated).lnk" "$INSTDIR\pelko_tstr.exe" \
    "--in-documents --simulate"
  ; A command prompt with the program's folder first on its path, so that
  ; "pelko_tstr ..." runs the console twin there, in the Documents folder of
  ; the user who opened it (which the console twin names). cmd.exe is the
  ; NT family's; the 9x family's command.com has neither the quoted set nor
  ; for /f, so there the entry is left out (README.txt says what to type).
  ${If} ${FileExists} "$SYSDIR\cmd.exe"
    CreateShortcut "${MENU_FOLDER}\${PROMPT_LINK}" "$SYSDIR\cmd.exe" \
      '/k set "PATH=$INSTDIR;%PATH%" & for /f "delims=" %d in ($\'pelko_tstr --documents-folder$\') do @cd /d "%d"& pelko_tstr --version' \
      "$INSTDIR\pelko_tstr.exe" 0
  ${EndIf}
  CreateShortcut "${MENU_FOLDER}\README.lnk" "$INSTDIR\README.txt"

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
  WriteRegStr HKLM "${UNINSTALL_KEY}" "CreatedFolder" $R1
SectionEnd

; Takes away exactly what the setup put there, and the folders it made once
; they are empty; PTEST.LOG files and each user's history (pelko_tstr in the
; local application data folder) are the users' and stay where they were
; written.
Section "Uninstall"
  ReadRegStr $R1 HKLM "${UNINSTALL_KEY}" "CreatedFolder"
  Delete "$INSTDIR\pelko_tstr.exe"
  Delete "$INSTDIR\pelko_tstr.com"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  StrCpy $R0 "$INSTDIR"
  !insertmacro RemoveCreatedParents "un."

  Delete "${MENU_FOLDER}\Pelko Loopback Test.lnk"
  Delete "${MENU_FOLDER}\Pelko Loopback Test (simulated).lnk"
  Delete "${MENU_FOLDER}\${PROMPT_LINK}"
  Delete "${MENU_FOLDER}\README.lnk"
  RMDir "${MENU_FOLDER}"

  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
