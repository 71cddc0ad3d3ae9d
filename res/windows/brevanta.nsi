; The Windows installer: for the current user, no administrator needed. makensis gets
; OUTFILE, VERSION, CLI_EXE, ICON and, when the window was built, GUI_EXE.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma

!include "MUI2.nsh"

!define PRODUCT "Brevanta"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Brevanta"
!define PROG_ID "Brevanta.Pattern"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Brevanta"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel user
ShowInstDetails show

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!ifdef GUI_EXE
!define MUI_FINISHPAGE_RUN "$INSTDIR\brevanta.exe"
!insertmacro MUI_PAGE_FINISH
!endif
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Section "Brevanta"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File "/oname=brevanta-cli.exe" "${CLI_EXE}"
!ifdef GUI_EXE
  File "/oname=brevanta.exe" "${GUI_EXE}"
!endif
  File "/oname=brevanta.ico" "${ICON}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; .beat files: their icon, and the window opens them.
  WriteRegStr HKCU "Software\Classes\.beat" "" "${PROG_ID}"
  WriteRegStr HKCU "Software\Classes\${PROG_ID}" "" "Brevanta pattern"
  WriteRegStr HKCU "Software\Classes\${PROG_ID}\DefaultIcon" "" "$INSTDIR\brevanta.ico"
!ifdef GUI_EXE
  WriteRegStr HKCU "Software\Classes\${PROG_ID}\shell\open\command" "" '"$INSTDIR\brevanta.exe" "%1"'
!endif

  CreateDirectory "$SMPROGRAMS\Brevanta"
!ifdef GUI_EXE
  CreateShortcut "$SMPROGRAMS\Brevanta\Brevanta.lnk" "$INSTDIR\brevanta.exe"
!endif
  ; A console in the program's folder, for brevanta-cli.
  CreateShortcut "$SMPROGRAMS\Brevanta\Brevanta command line.lnk" "$SYSDIR\cmd.exe" \
    '/k "cd /d "$INSTDIR" && brevanta-cli --help"' "$INSTDIR\brevanta.ico"
  CreateShortcut "$SMPROGRAMS\Brevanta\Uninstall Brevanta.lnk" "$INSTDIR\uninstall.exe"

  ; Apps & features.
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Brevanta developers"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\brevanta.ico"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1

  ; Explorer shows the new file type's icon at once.
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  Delete "$INSTDIR\brevanta-cli.exe"
  Delete "$INSTDIR\brevanta.exe"
  Delete "$INSTDIR\brevanta.ico"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"

  Delete "$SMPROGRAMS\Brevanta\Brevanta.lnk"
  Delete "$SMPROGRAMS\Brevanta\Brevanta command line.lnk"
  Delete "$SMPROGRAMS\Brevanta\Uninstall Brevanta.lnk"
  RMDir "$SMPROGRAMS\Brevanta"

  DeleteRegKey HKCU "Software\Classes\${PROG_ID}"
  ; .beat stays with whichever program took it over since.
  ReadRegStr $0 HKCU "Software\Classes\.beat" ""
  StrCmp $0 "${PROG_ID}" 0 +2
    DeleteRegKey HKCU "Software\Classes\.beat"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
SectionEnd
