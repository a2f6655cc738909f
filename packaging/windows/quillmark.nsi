; The Windows installer of Quillmark (scripts/package --windows runs makensis):
;   makensis -DVERSION=1.2.3 -DSOURCE=<build-windows/bin> -DOUTFILE=<setup.exe> quillmark.nsi
;
; Installs into Program Files\Quillmark, adds a Start-menu entry and the URL
; scheme whose links run "qmhub /print", and leaves config.ini readable by the
; administrators, the system and the account that installed it only.
; Silent with /S, or with \SILENT as the program's own updater starts it (then
; Quillmark is started again once the new files are in place).
; The uninstaller keeps what the shop made: settings.ini, the journal of
; printed documents, the logs, the downloads, config.ini, %APPDATA%\Quillmark.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true

!ifndef VERSION
  !error "VERSION is not defined"
!endif
!ifndef SOURCE
  !error "SOURCE is not defined"
!endif
!ifndef OUTFILE
  !define OUTFILE "quillmark-setup-${VERSION}.exe"
!endif
!ifndef URLSCHEME
  !define URLSCHEME "quillmark"
!endif
!define UNINSTKEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Quillmark"

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "x64.nsh"

Name "Quillmark ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Quillmark"
InstallDirRegKey HKLM "${UNINSTKEY}" "InstallLocation"
BrandingText "Quillmark ${VERSION}"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=1045 "ProductName" "Quillmark"
VIAddVersionKey /LANG=1045 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1045 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1045 "FileDescription" "Instalator programu Quillmark"
VIAddVersionKey /LANG=1045 "CompanyName" "Quillmark"
VIAddVersionKey /LANG=1045 "LegalCopyright" "Quillmark"

!define MUI_ICON "quillmark.ico"
!define MUI_UNICON "quillmark.ico"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\Quillmark.exe"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Polish"

Var Update   ; 1 when started by the program's updater ("\SILENT")

Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_ICONSTOP "Quillmark wymaga 64-bitowego systemu Windows." /SD IDOK
    Abort
  ${EndIf}
  SetRegView 64
  SetShellVarContext all
  StrCpy $Update 0
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "\SILENT" $1
  ${IfNot} ${Errors}
    StrCpy $Update 1
    SetSilent silent
  ${EndIf}
FunctionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

; The updater ends Quillmark after starting us: wait (up to 15 s) until its
; program file can be replaced.
Function WaitForQuillmark
  IfFileExists "$INSTDIR\Quillmark.exe" 0 done
  StrCpy $1 0
  retry:
    ClearErrors
    Rename "$INSTDIR\Quillmark.exe" "$INSTDIR\Quillmark.exe.old"
    IfErrors 0 moved
    IntOp $1 $1 + 1
    IntCmp $1 30 give_up
    Sleep 500
    Goto retry
  moved:
    Delete "$INSTDIR\Quillmark.exe.old"
    Goto done
  give_up:
    MessageBox MB_ICONSTOP "Program Quillmark nadal działa. Zamknij go i uruchom instalator ponownie." /SD IDOK
    Abort
  done:
FunctionEnd

Section "Quillmark"
  SetOutPath "$INSTDIR"
  Call WaitForQuillmark
  ; Files of an earlier version that this one no longer ships go with the
  ; plugin folders; the shop's files are not in them.
  RMDir /r "$INSTDIR\platforms"
  RMDir /r "$INSTDIR\tls"
  RMDir /r "$INSTDIR\styles"
  File "${SOURCE}\*.exe"
  File "${SOURCE}\*.dll"
  File "${SOURCE}\main.xml"
  File /r "${SOURCE}\platforms"
  File /r "${SOURCE}\tls"
  File /nonfatal /r "${SOURCE}\styles"
  ; config.ini holds the cloud's secret and the service password: an update
  ; keeps the shop's values, and other accounts of the computer cannot read it.
  SetOverwrite off
  File "${SOURCE}\config.ini"
  SetOverwrite on
  ReadEnvStr $2 USERNAME
  nsExec::ExecToLog 'icacls "$INSTDIR\config.ini" /inheritance:r /grant:r *S-1-5-32-544:F *S-1-5-18:F "$2":R'

  CreateDirectory "$SMPROGRAMS\Quillmark"
  CreateShortcut "$SMPROGRAMS\Quillmark\Quillmark.lnk" "$INSTDIR\Quillmark.exe"
  CreateShortcut "$SMPROGRAMS\Quillmark\Odinstaluj Quillmark.lnk" "$INSTDIR\uninstall.exe"

  ; quillmark:print links run qmhub, which starts Quillmark and hands it /print.
  WriteRegStr HKCR "${URLSCHEME}" "" "URL:Quillmark"
  WriteRegStr HKCR "${URLSCHEME}" "URL Protocol" ""
  WriteRegStr HKCR "${URLSCHEME}\DefaultIcon" "" '"$INSTDIR\Quillmark.exe",0'
  WriteRegStr HKCR "${URLSCHEME}\shell\open\command" "" '"$INSTDIR\qmhub.exe" /print "%1"'

  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "${UNINSTKEY}" "DisplayName" "Quillmark"
  WriteRegStr HKLM "${UNINSTKEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTKEY}" "Publisher" "Quillmark"
  WriteRegStr HKLM "${UNINSTKEY}" "DisplayIcon" '"$INSTDIR\Quillmark.exe"'
  WriteRegStr HKLM "${UNINSTKEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTKEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTKEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTKEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTKEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTKEY}" "EstimatedSize" $0

  ${If} $Update == 1
    Exec '"$INSTDIR\Quillmark.exe"'
  ${EndIf}
SectionEnd

Section "Uninstall"
  ; Only what the installer put there: the shop's files stay.
  Delete "$INSTDIR\*.exe"
  Delete "$INSTDIR\*.dll"
  Delete "$INSTDIR\main.xml"
  RMDir /r "$INSTDIR\platforms"
  RMDir /r "$INSTDIR\tls"
  RMDir /r "$INSTDIR\styles"
  RMDir "$INSTDIR"   ; only when nothing of the shop's is left

  Delete "$SMPROGRAMS\Quillmark\Quillmark.lnk"
  Delete "$SMPROGRAMS\Quillmark\Odinstaluj Quillmark.lnk"
  RMDir "$SMPROGRAMS\Quillmark"
  DeleteRegKey HKCR "${URLSCHEME}"
  DeleteRegKey HKLM "${UNINSTKEY}"
SectionEnd
