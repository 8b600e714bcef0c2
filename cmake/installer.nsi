; The shop PC's installer: qx_tovra.exe under Program Files, a Start-menu entry and an
; uninstaller. The shop's data (QX_TOVRA_DIR or C:\Velmora\Tovra\data) is never touched:
; the uninstaller removes the files it installed by name and folders only when empty.
; makensis -DVERSION=1.5.0 -DPROGRAM=qx_tovra.exe -DICON=qx_tovra.ico -DOUTFILE=setup.exe
Unicode true
Target amd64-unicode
!include "MUI2.nsh"

!define PRODUCT "Velmora Tovra"
!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\VelmoraTovra"
!define WEB_NOTE "Kassanın web faylları proqramın yanındakı $\"web$\" qovluğuna qoyulur:$\r$\n$INSTDIR\web"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "Velmora Soft"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Velmora Soft"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_FINISHPAGE_TEXT "${WEB_NOTE}"
!define MUI_FINISHPAGE_RUN "$INSTDIR\qx_tovra.exe"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Function .onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Section "Install"
  SetOutPath "$INSTDIR"
  File "/oname=qx_tovra.exe" "${PROGRAM}"
  File "/oname=qx_tovra.ico" "${ICON}"
  CreateDirectory "$INSTDIR\web"
  DetailPrint "${WEB_NOTE}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\qx_tovra.exe" "" "$INSTDIR\qx_tovra.ico"
  WriteRegStr HKLM "${UNINST_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINST_KEY}" "Publisher" "Velmora Soft"
  WriteRegStr HKLM "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\qx_tovra.ico"
  WriteRegStr HKLM "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINST_KEY}" "UninstallString" "$\"$INSTDIR\uninstall.exe$\""
  WriteRegStr HKLM "${UNINST_KEY}" "QuietUninstallString" "$\"$INSTDIR\uninstall.exe$\" /S"
  WriteRegDWORD HKLM "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINST_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  Delete "$INSTDIR\qx_tovra.exe"
  Delete "$INSTDIR\qx_tovra.ico"
  Delete "$INSTDIR\uninstall.exe"
  ; The till's web files stay when the owner put some there.
  RMDir "$INSTDIR\web"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegKey HKLM "${UNINST_KEY}"
SectionEnd
