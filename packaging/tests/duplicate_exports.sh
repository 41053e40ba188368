#!/usr/bin/env bash
# No name is exported by two of the suite's shared libraries, so that load order never picks one body
# over another: a name two libraries define is allowed only when every one of them must export it (its
# row's export list in the deliverables table) or when the allow-list holds it with a comment saying why.
#   duplicate_exports.sh TABLE ALLOW_LIST
# TABLE: target, kind, built file and export list (or -) per line, tab-separated; programs are skipped.
# Only strong definitions count: weak and unique symbols (inline functions, template instances, type
# information, inline variables) are one object that the dynamic loader binds to a single copy.
set -euo pipefail
table=$1
allow_list=$2
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Allowed names: "name  # why"; an entry without its reason is itself a failure.
allowed=$(mktemp)
trap 'rm -f "$allowed"' EXIT
while IFS= read -r line; do
  [[ $line =~ ^[[:space:]]*(#|$) ]] && continue
  if [[ $line =~ ^([^[:space:]#]+)[[:space:]]+#[[:space:]]*[^[:space:]] ]]; then
    echo "${BASH_REMATCH[1]}" >>"$allowed"
  else
    fail "allow-list entry without a comment saying why: $line"
  fi
done <"$allow_list"

while IFS=$'\t' read -r target kind file list; do
  [[ $kind == program || -f $file ]] || fail "$target: $file is not built"
done <"$table"

# One line per strong definition: name, library, whether its export list names it.
definitions() {
  local target kind file list
  while IFS=$'\t' read -r target kind file list; do
    [[ $kind == program || ! -f $file ]] && continue
    nm -D --defined-only "$file" |
      awk -v target="$target" -v list="$list" '
        BEGIN { if (list != "-") while ((getline line < list) > 0) { sub(/[ \t].*/, "", line); listed[line] = 1 } }
        $2 ~ /^[TDBRGSCi]$/ { name = $3; sub(/@.*/, "", name); print name, target, (name in listed) ? 1 : 0 }'
  done <"$table"
}

clashes=$(definitions | sort | awk -v allowed="$allowed" '
  BEGIN { while ((getline line < allowed) > 0) ok[line] = 1 }
  {
    count[$1]++; owners[$1] = owners[$1] " " $2
    if (!$3) unlisted[$1] = 1
  }
  END { for (name in count) if (count[name] > 1 && (name in unlisted) && !(name in ok)) print name ":" owners[name] }' |
  sort | c++filt)
if [[ -n $clashes ]]; then
  while IFS= read -r clash; do fail "exported by more than one library: $clash"; done <<<"$clashes"
fi

if ((failures)); then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "no name is exported by two libraries"
