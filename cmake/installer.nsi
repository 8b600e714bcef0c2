; The shop PC's installer: qx_tovra.exe under Program Files, a Start-menu entry, the
; firewall rule that lets the phones of the shop's network reach the till, and an
; uninstaller. The shop's data (QX_TOVRA_DIR or C:\Velmora\Tovra\data) is never touched:
; the uninstaller removes the files it installed by name and folders only when empty.
;   makensis -DVERSION=1.5.0 -DPROGRAM=qx_tovra.exe -DICON=qx_tovra.ico -DOUTFILE=setup.exe
;     [-DSIGN_SCRIPT=scripts/sign-exe -DSIGN_PKCS12=FILE -DSIGN_PASSWORD_FILE=FILE
;      [-DSIGN_TIMESTAMP_URL=URL]]
; With the SIGN_ settings the installer and the uninstaller it carries are signed, with
; an RFC 3161 time stamp from SIGN_TIMESTAMP_URL when it is given.
Unicode true
Target amd64-unicode
!include "MUI2.nsh"
!include "LogicLib.nsh"

!define PRODUCT "Velmora Tovra"
!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\VelmoraTovra"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define RUN_VALUE "VelmoraTovra"
!define FIREWALL_RULE "Velmora Tovra"
!define WEB_NOTE "Kassanın web faylları proqramın yanındakı $\"web$\" qovluğuna qoyulur:$\r$\n$INSTDIR\web"
!define START_NOTE "Proqramı Start menyusundakı $\"${PRODUCT}$\" ilə açın."
!define RUNNING_TEXT "${PRODUCT} proqramı işləyir. Davam etmək üçün onu bağlayın (pəncərəsini bağlayıb suala $\"Bəli$\" cavabı verin) və yenidən cəhd edin."
; Read from the program's sources (makensis works in this file's folder), so the two
; never differ: the till's port and the name of the mutex a running copy holds.
!searchparse /file "../server/server.h" `constexpr int PORT = ` PORT `;`
!searchparse /file "../platform/running_mark.h" `running_mark_name[] = LR"(` RUNNING_MARK `)"`

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
; An upgrade goes where the earlier install went.
InstallDirRegKey HKLM "${UNINST_KEY}" "InstallLocation"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "Velmora Soft"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Velmora Soft"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"

!ifdef SIGN_PKCS12
  ; The uninstaller is signed before it is packed into the installer, the installer once
  ; it is written; a signing that fails fails the build.
  !ifdef SIGN_TIMESTAMP_URL
    !define SIGN_COMMAND `bash "${SIGN_SCRIPT}" -ts "${SIGN_TIMESTAMP_URL}" "${SIGN_PKCS12}" "${SIGN_PASSWORD_FILE}"`
  !else
    !define SIGN_COMMAND `bash "${SIGN_SCRIPT}" "${SIGN_PKCS12}" "${SIGN_PASSWORD_FILE}"`
  !endif
  !uninstfinalize `${SIGN_COMMAND} "%1"` = 0
  !finalize `${SIGN_COMMAND} "%1"` = 0
!endif

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
; No "start the program" box: the installer runs as the administrator, and a program it
; started would too (its autostart value and the browser it opens included).
!define MUI_FINISHPAGE_TEXT "${WEB_NOTE}$\r$\n$\r$\n${START_NOTE}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Functions the installer and the uninstaller share (the uninstaller's carry "un.").
!macro SHARED un
; Pushes 1 when the program runs, else 0: its mark is there (a mark another user's copy
; holds may refuse us, which tells the same), or the installed file is held open, as
; Windows holds a running program's file (a copy older than the mark holds no mark).
Function ${un}ProgramRuns
  Push $0
  Push $1
  System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${RUNNING_MARK}") p .r0 ?e'
  Pop $1
  ${If} $0 != 0
    System::Call 'kernel32::CloseHandle(p r0)'
    StrCpy $0 1
  ${ElseIf} $1 = 5  ; ERROR_ACCESS_DENIED
    StrCpy $0 1
  ${Else}
    StrCpy $0 0
    ${If} ${FileExists} "$INSTDIR\qx_tovra.exe"
      ClearErrors
      FileOpen $1 "$INSTDIR\qx_tovra.exe" a
      ${If} ${Errors}
        StrCpy $0 1
      ${Else}
        FileClose $1
      ${EndIf}
    ${EndIf}
  ${EndIf}
  Pop $1
  Exch $0
FunctionEnd

; Returns once the program does not run. While it runs, asks for it to be closed; given
; up (or a silent run, which asks nobody), ends the run at once with exit status 2
; before anything is changed.
Function ${un}CloseProgramFirst
  Push $0
  ${Do}
    Call ${un}ProgramRuns
    Pop $0
    ${If} $0 = 0
      Pop $0
      Return
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${RUNNING_TEXT}" /SD IDCANCEL IDRETRY retry
    SetErrorLevel 2
    Quit
  retry:
  ${Loop}
FunctionEnd

; Runs Windows' own netsh with the arguments in $NetshArgs (by its full path, so no
; other netsh.exe is taken) and waits for it; its command line, exit status and output go
; to the details list and the install log. The status is left in $NetshStatus ("error"
; when netsh could not be started).
Function ${un}Netsh
  Push $0
  Push $1
  StrCpy $0 '"$SYSDIR\netsh.exe" $NetshArgs'
  !insertmacro NOTE "netsh: $0"
  ; Console programs write in the OEM code page.
  nsExec::ExecToStack /OEM $0
  Pop $NetshStatus
  Pop $1
  ; The output ends in line breaks.
  ${Do}
    StrCpy $0 $1 1 -1
    ${If} $0 != "$\r"
    ${AndIf} $0 != "$\n"
      ${Break}
    ${EndIf}
    StrCpy $1 $1 -1
  ${Loop}
  !insertmacro NOTE "netsh exit $NetshStatus: $1"
  Pop $1
  Pop $0
FunctionEnd

; Deletes every firewall rule that names the installed program: ours, and any block
; rule a cancelled Windows prompt left for it.
Function ${un}DeleteFirewallRules
  StrCpy $NetshArgs 'advfirewall firewall delete rule name=all program="$INSTDIR\qx_tovra.exe"'
  Call ${un}Netsh
FunctionEnd
!macroend

; One line to the details list and, while the install runs, to the install log.
!macro NOTE TEXT
  DetailPrint "${TEXT}"
  ${If} $Log != ""
    FileWriteUTF16LE $Log "${TEXT}$\r$\n"
  ${EndIf}
!macroend

Var Log         ; the install log's handle: $INSTDIR\install.log, open while files go in
Var NetshArgs   ; the arguments of the next netsh call
Var NetshStatus ; the exit status of the last one
!insertmacro SHARED ""
!insertmacro SHARED "un."

Function .onInit
  SetRegView 64
  SetShellVarContext all
  Call CloseProgramFirst
FunctionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
  Call un.CloseProgramFirst
FunctionEnd

Section "Install"
  ; Once more, for a program started while the pages were shown.
  Call CloseProgramFirst
  SetOutPath "$INSTDIR"
  FileOpen $Log "$INSTDIR\install.log" w
  FileWriteUTF16LE /BOM $Log ""
  !insertmacro NOTE "${PRODUCT} ${VERSION}: $INSTDIR"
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

  ; Windows Firewall lets no phone in by itself. Old rules for the program go first (a
  ; block rule wins over any allow rule), then one rule lets the devices of the shop's
  ; own network reach the till's port, on every network profile (a new Wi-Fi joins as
  ; "Public"). A failure is logged and the install goes on.
  Call DeleteFirewallRules
  StrCpy $NetshArgs 'advfirewall firewall add rule name="${FIREWALL_RULE}" dir=in action=allow program="$INSTDIR\qx_tovra.exe" enable=yes profile=any protocol=tcp localport=${PORT} remoteip=localsubnet'
  Call Netsh
  ${If} $NetshStatus == 0
    !insertmacro NOTE "firewall: TCP port ${PORT} of qx_tovra.exe is open to the local subnet"
  ${Else}
    !insertmacro NOTE "firewall: the rule was not added; the phones cannot reach the till until TCP port ${PORT} is allowed for $INSTDIR\qx_tovra.exe"
  ${EndIf}
  FileClose $Log
  StrCpy $Log ""
SectionEnd

Section "Uninstall"
  Call un.CloseProgramFirst
  Call un.DeleteFirewallRules
  ; The autostart value of the user who runs the uninstaller (the program writes it for
  ; its own user only).
  DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
  Delete "$INSTDIR\qx_tovra.exe"
  Delete "$INSTDIR\qx_tovra.ico"
  Delete "$INSTDIR\install.log"
  Delete "$INSTDIR\uninstall.exe"
  ; The till's web files stay when the owner put some there.
  RMDir "$INSTDIR\web"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegKey HKLM "${UNINST_KEY}"
SectionEnd
