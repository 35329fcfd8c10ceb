# Extension packages and instance files through velnor-invoke: install from
# a file, finalize, read the package's files; hostile packages and paths
# that lead outside are refused and leave nothing behind.
source "$(dirname "$0")/lib.sh"
export LOCALAPPDATA=$(tmp_profile)
work=$(mktemp -d /tmp/velnor-cli-pkg-XXXXXX)
trap 'rm -rf "$LOCALAPPDATA" "$work"' EXIT
plugins="$LOCALAPPDATA/Velnor/plugins"
invoke() { "$VELNOR_INVOKE" "$@"; }
field() { sed -n "s/.*\"$1\":\"\\([^\"]*\\)\".*/\\1/p"; }

mkdir -p "$work/pkg/locales"
printf '{"id":"sample","version":"1.0.0"}' >"$work/pkg/manifest.json"
printf '{"hello":"Hello"}' >"$work/pkg/locales/en.json"
(cd "$work/pkg" && zip -qr "$work/sample.velnorext" .)

temp=$(invoke extension_install_from_file "{\"path\":\"$work/sample.velnorext\"}")
temp_id=$(field tempId <<<"$temp")
[[ "$temp_id" =~ ^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$ ]] \
  && expect_eq "tempId is a v4 UUID" yes yes || expect_eq "tempId is a v4 UUID" yes "$temp"
expect_eq "packageHash is the file's SHA-256" "$(sha256sum "$work/sample.velnorext" | cut -d' ' -f1)" "$(field packageHash <<<"$temp")"
[[ "$temp" == *'"manifestStr":"{\"id\":\"sample\",\"version\":\"1.0.0\"}"'* ]] \
  && expect_eq "manifestStr is the manifest's text" yes yes || expect_eq "manifestStr is the manifest's text" yes "$temp"

invoke extension_finalize_install "{\"tempId\":\"$temp_id\",\"scope\":\"community\",\"localId\":\"sample\",\"isUpdate\":false}" >/dev/null
expect_eq "finalized package reads its locale" '"{\"hello\":\"Hello\"}"' \
  "$(invoke extension_read_external '{"scope":"community","localId":"sample","fileName":"locales/en.json"}')"

# Hostile packages name their cause and leave nothing new.
mkdir -p "$work/link" && ln -s /etc "$work/link/etc" && cp "$work/pkg/manifest.json" "$work/link/"
(cd "$work/link" && zip -qry "$work/link.velnorext" .)
(cd "$work/pkg" && zip -qr "$work/nomanifest.velnorext" locales)
tar -C "$work/pkg" -cf "$work/tar.velnorext" .
for case in "link|Package entry is a symbolic link: etc" "nomanifest|Package has no manifest.json" \
  "tar|Not a ZIP package"; do
  name=${case%%|*} cause=${case#*|}
  err=$(invoke extension_install_from_file "{\"path\":\"$work/$name.velnorext\"}" 2>&1 >/dev/null) && rc=0 || rc=$?
  [[ $rc == 1 && "$err" == *"$cause"* ]] && expect_eq "refuses $name" yes yes || expect_eq "refuses $name" "$cause" "$err"
done
expect_eq "plugins/tmp is empty again" "" "$(ls -A "$plugins/tmp")"
expect_eq "only the sample is installed" "sample" "$(ls "$plugins/extensions/community")"

# Instance files stay inside their folder.
addr='"origin":"community","localId":"sample","suffix":"default"'
invoke extension_file_write_text "{$addr,\"path\":\"a.txt\",\"text\":\"inside\"}" >/dev/null
expect_eq "write then read inside" '"inside"' "$(invoke extension_file_read_text "{$addr,\"path\":\"a.txt\"}")"
ln -s /etc "$plugins/instances/community/sample/default/etc"
for path in ../../../../config/settings.json /etc/hostname etc/hostname; do
  invoke extension_file_read "{$addr,\"path\":\"$path\"}" >/dev/null 2>&1 && rc=0 || rc=$?
  expect_eq "refuses reading $path" 1 "$rc"
done
expect_eq "a link is listed as 64" '[["a.txt",1],["etc",64]]' "$(invoke extension_file_read_directory "{$addr,\"path\":\"\"}")"

# A tagged line runs without waiting; its answer carries the id.
lines=$(printf '%s\n' "{\"id\":7,\"cmd\":\"extension_data_dir_size\",\"args\":{$addr}}" | invoke --stdin)
expect_eq "tagged stdin answer" '{"id":7,"ok":6}' "$lines"
finish
