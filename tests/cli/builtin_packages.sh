# Every built-in extension packs into a .velnorext that the host installs like
# any package: the installed manifest and main script are the packed ones.
source "$(dirname "$0")/lib.sh"
export LOCALAPPDATA=$(tmp_profile)
work=$(mktemp -d /tmp/velnor-cli-builtins-XXXXXX)
trap 'rm -rf "$LOCALAPPDATA" "$work"' EXIT
invoke() { "$VELNOR_INVOKE" "$@"; }
field() { sed -n "s/.*\"$1\":\"\\([^\"]*\\)\".*/\\1/p"; }
web="$VELNOR_SOURCE/web"

for manifest in "$web"/extensions/*/manifest.json; do
  name=$(basename "$(dirname "$manifest")")
  package="$work/$name.velnorext"
  (cd "$web" && node scripts/pack-extension.mjs "$name" "$package" >/dev/null)
  mkdir -p "$work/$name" && bsdtar -xf "$package" -C "$work/$name"
  temp=$(invoke extension_install_from_file "{\"path\":\"$package\"}")
  temp_id=$(field tempId <<<"$temp")
  invoke extension_finalize_install "{\"tempId\":\"$temp_id\",\"scope\":\"community\",\"localId\":\"velnor.$name\",\"isUpdate\":false}" >/dev/null
  for file in manifest.json main.js locales/ko.json; do
    installed=$(invoke extension_read_external "{\"scope\":\"community\",\"localId\":\"velnor.$name\",\"fileName\":\"$file\"}")
    packed=$(node -e 'process.stdout.write(JSON.stringify(require("fs").readFileSync(process.argv[1], "utf8")))' "$work/$name/$file")
    [[ "$installed" == "$packed" ]] && expect_eq "$name: installed $file is the packed one" yes yes \
      || expect_eq "$name: installed $file is the packed one" "${packed:0:80}" "${installed:0:80}"
  done
done
expect_eq "every built-in is installed" "$(ls "$web/extensions" | grep -v -e shared -e '\.d\.ts$' | sed 's/^/velnor./' | sort | tr '\n' ' ')" \
  "$(ls "$LOCALAPPDATA/Velnor/plugins/extensions/community" | sort | tr '\n' ' ')"
finish
