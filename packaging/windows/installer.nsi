; The Windows installer of Tessaline (NSIS 3, Unicode), made by scripts/package.sh from the files
; of the portable zip (cross/build.sh's build-win/tessaline-win64).
;
;   makensis -INPUTCHARSET UTF8 -DVERSION=0.1.0 -DSTAGE=<tessaline-win64 folder> -DICON=<tessaline.ico>
;            -DOUTFILE=<setup.exe> packaging/windows/installer.nsi
;
; Installs for the current user, without administrator rights, into
; %LOCALAPPDATA%\Programs\Tessaline: a Start-menu entry, a desktop shortcut when chosen, a "发送到"
; entry, "打开方式" entries for .csv .tsv .xlsx .xlsm .xls (OpenWithProgids: the files' default
; program stays as it was), and an entry in the system's list of programs with its uninstaller.
; The uninstaller removes exactly what was installed, and the folder when nothing else is in it.

; A 64-bit installer (Unicode): the program is 64-bit only, and so is a wine without wine32.
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma
RequestExecutionLevel user

!macro REQUIRE NAME
  !ifndef ${NAME}
    !error "${NAME} must be given with -D${NAME}=..."
  !endif
!macroend
!insertmacro REQUIRE VERSION
!insertmacro REQUIRE STAGE
!insertmacro REQUIRE ICON
!insertmacro REQUIRE OUTFILE

!define PRODUCT "Tessaline"
!define PRODUCT_ZH "Tessaline 表格拆分"
!define PROG_ID "Tessaline.Table"
!define APP_KEY "Software\Classes\Applications\tessaline.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tessaline"
!define WEB_ADDRESS "https://tessaline.example.org"

Name "${PRODUCT_ZH}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Tessaline"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=2052 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=2052 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=2052 "FileDescription" "${PRODUCT_ZH} 安装程序"
VIAddVersionKey /LANG=2052 "CompanyName" "${PRODUCT}"
VIAddVersionKey /LANG=2052 "LegalCopyright" "© ${PRODUCT}"

!include "MUI2.nsh"
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_FINISHPAGE_RUN "$INSTDIR\bin\tessaline.exe"
!define MUI_FINISHPAGE_RUN_TEXT "启动 ${PRODUCT_ZH}"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"

; Registers the program under "打开方式" for one extension, leaving the extension's default alone.
!macro OPEN_WITH EXT
  WriteRegStr HKCU "Software\Classes\${EXT}\OpenWithProgids" "${PROG_ID}" ""
  WriteRegStr HKCU "${APP_KEY}\SupportedTypes" "${EXT}" ""
!macroend
; Takes that back; the extension's keys go only when nothing else is left in them.
!macro UN_OPEN_WITH EXT
  DeleteRegValue HKCU "Software\Classes\${EXT}\OpenWithProgids" "${PROG_ID}"
  DeleteRegKey /ifempty HKCU "Software\Classes\${EXT}\OpenWithProgids"
  DeleteRegKey /ifempty HKCU "Software\Classes\${EXT}"
!macroend

Section "${PRODUCT_ZH}（必需）" SecProgram
  SectionIn RO
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File /r "${STAGE}\*"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\${PRODUCT_ZH}.lnk" "$INSTDIR\bin\tessaline.exe" "" "$INSTDIR\bin\tessaline.exe" 0
  ; "发送到": the selected files reach one window together.
  CreateShortcut "$SENDTO\${PRODUCT_ZH}.lnk" "$INSTDIR\bin\tessaline.exe" "" "$INSTDIR\bin\tessaline.exe" 0

  ; "打开方式".
  WriteRegStr HKCU "Software\Classes\${PROG_ID}" "" "表格文件"
  WriteRegStr HKCU "Software\Classes\${PROG_ID}" "FriendlyTypeName" "表格文件"
  WriteRegStr HKCU "Software\Classes\${PROG_ID}\DefaultIcon" "" '"$INSTDIR\bin\tessaline.exe",0'
  WriteRegStr HKCU "Software\Classes\${PROG_ID}\shell\open" "FriendlyAppName" "${PRODUCT_ZH}"
  WriteRegStr HKCU "Software\Classes\${PROG_ID}\shell\open\command" "" '"$INSTDIR\bin\tessaline.exe" "%1"'
  WriteRegStr HKCU "${APP_KEY}" "FriendlyAppName" "${PRODUCT_ZH}"
  WriteRegStr HKCU "${APP_KEY}\DefaultIcon" "" '"$INSTDIR\bin\tessaline.exe",0'
  WriteRegStr HKCU "${APP_KEY}\shell\open\command" "" '"$INSTDIR\bin\tessaline.exe" "%1"'
  !insertmacro OPEN_WITH ".csv"
  !insertmacro OPEN_WITH ".tsv"
  !insertmacro OPEN_WITH ".xlsx"
  !insertmacro OPEN_WITH ".xlsm"
  !insertmacro OPEN_WITH ".xls"

  ; The system's list of programs.
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT_ZH}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\bin\tessaline.exe",0'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "URLInfoAbout" "${WEB_ADDRESS}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  SectionGetSize ${SecProgram} $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0

  ; Explorer reads the associations again.
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
SectionEnd

Section "桌面快捷方式" SecDesktop
  SetShellVarContext current
  CreateShortcut "$DESKTOP\${PRODUCT_ZH}.lnk" "$INSTDIR\bin\tessaline.exe" "" "$INSTDIR\bin\tessaline.exe" 0
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  Delete "$SMPROGRAMS\${PRODUCT_ZH}.lnk"
  Delete "$SENDTO\${PRODUCT_ZH}.lnk"
  Delete "$DESKTOP\${PRODUCT_ZH}.lnk"

  !insertmacro UN_OPEN_WITH ".csv"
  !insertmacro UN_OPEN_WITH ".tsv"
  !insertmacro UN_OPEN_WITH ".xlsx"
  !insertmacro UN_OPEN_WITH ".xlsm"
  !insertmacro UN_OPEN_WITH ".xls"
  DeleteRegKey HKCU "Software\Classes\${PROG_ID}"
  DeleteRegKey HKCU "${APP_KEY}"
  DeleteRegKey /ifempty HKCU "Software\Classes\Applications"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"

  ; Only what the installer put there: a folder chosen by the user may hold other files.
  RMDir /r "$INSTDIR\bin"
  RMDir /r "$INSTDIR\lib"
  Delete "$INSTDIR\使用说明.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
SectionEnd
