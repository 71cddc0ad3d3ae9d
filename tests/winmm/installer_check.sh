#!/bin/sh
# Installs brevanta-setup.exe silently into the test prefix ($WINEPREFIX), checks the files,
# the Start-menu entries and the .beat file type under HKCU (Wine does not show per-user
# classes in HKCR), runs the installed brevanta-cli.exe, then uninstalls and checks that
# everything is gone.
# Usage: installer_check.sh SETUP_EXE PATTERN_FILE
set -eu
setup=$1
pattern=$2
: "${WINEPREFIX:?the test prefix}"

fail() {
  echo "installer check: $*" >&2
  exit 1
}

# reg query's value of a key's value (or of its default value), or nothing.
reg_value() {
  if [ -n "$2" ]; then
    wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$2 *REG_[A-Z_]* *//p"
  else
    wine reg query "$1" /ve 2>/dev/null | tr -d '\r' | sed -n 's/^ *(Default) *REG_[A-Z_]* *//p'
  fi
}

uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Brevanta'

wine "$setup" /S || fail "the installer failed ($?)"

location=$(reg_value "$uninstall_key" InstallLocation)
[ -n "$location" ] || fail "no InstallLocation under $uninstall_key"
case "$location" in
  *'\AppData\Local\Programs\Brevanta') ;;
  *) fail "installed into $location, not the user's programs folder" ;;
esac
dir=$(winepath -u "$location" 2>/dev/null)
for file in brevanta-cli.exe brevanta.ico uninstall.exe; do
  [ -f "$dir/$file" ] || fail "no $file in $dir"
done

[ "$(reg_value 'HKCU\Software\Classes\.beat' '')" = Brevanta.Pattern ] ||
  fail ".beat is not Brevanta.Pattern"
[ "$(reg_value 'HKCU\Software\Classes\Brevanta.Pattern\DefaultIcon' '')" = "$location\\brevanta.ico" ] ||
  fail "the file type's icon is not the installed brevanta.ico"
if [ -f "$dir/brevanta.exe" ]; then
  [ "$(reg_value 'HKCU\Software\Classes\Brevanta.Pattern\shell\open\command' '')" = "\"$location\\brevanta.exe\" \"%1\"" ] ||
    fail "the window does not open .beat files"
fi
[ "$(reg_value "$uninstall_key" QuietUninstallString)" = "\"$location\\uninstall.exe\" /S" ] ||
  fail "no quiet uninstall string"

menu=$(winepath -u "$(wine cmd /c echo %APPDATA% 2>/dev/null | tr -d '\r')")/Microsoft/Windows/Start\ Menu/Programs/Brevanta
[ -f "$menu/Brevanta command line.lnk" ] || fail "no Start-menu entry in $menu"
[ -f "$menu/Uninstall Brevanta.lnk" ] || fail "no uninstall entry in $menu"
if [ -f "$dir/brevanta.exe" ]; then
  [ -f "$menu/Brevanta.lnk" ] || fail "no Start-menu entry for the window"
fi

# The installed program runs from where it was put, with nothing beside it.
info=$(wine "$dir/brevanta-cli.exe" info "$(winepath -w "$pattern" 2>/dev/null)" 2>/dev/null) || fail "the installed brevanta-cli.exe did not run"
echo "$info" | grep -q '"tempo"' || fail "the installed brevanta-cli.exe printed no pattern"

wine "$dir/uninstall.exe" /S || fail "the uninstaller failed"
# The uninstaller runs on from a copy of itself in the temporary folder: wait for it.
for _ in $(seq 1 100); do
  [ -e "$dir" ] || break
  sleep 0.2
done
[ ! -e "$dir" ] || fail "$dir is still there after uninstalling"
[ ! -e "$menu" ] || fail "the Start-menu folder is still there"
[ -z "$(reg_value 'HKCU\Software\Classes\.beat' '')" ] || fail ".beat is still registered"
wine reg query 'HKCU\Software\Classes\Brevanta.Pattern' >/dev/null 2>&1 && fail "Brevanta.Pattern is still registered"
wine reg query "$uninstall_key" >/dev/null 2>&1 && fail "the uninstall entry is still there"
echo "installer check: installed, registered, ran and uninstalled"
