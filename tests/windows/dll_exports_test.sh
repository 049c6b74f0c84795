#!/usr/bin/env bash
# The plug-in DLL's export table, read by MinGW's objdump on the build machine: it names the three
# entry points and nothing else, and exports nothing by ordinal alone.
# Usage: dll_exports_test.sh OBJDUMP KorvelAnalyzer.dll
set -euo pipefail
objdump=$1
dll=$2

table=$("$objdump" -p "$dll")
# "[Ordinal/Name Pointer] Table" lists one "[   0] Name" line per exported name.
names=$(awk '/^\[Ordinal\/Name Pointer\] Table/ { in_table = 1; next }
             in_table && /^[[:space:]]*\[[[:space:]]*[0-9]+\]/ { print $NF; next }
             in_table { in_table = 0 }' <<<"$table" | sort)
expected=$(printf '%s\n' CreateAnalyzer DestroyAnalyzer GetAnalyzerName)
# "Export Address Table -- Ordinal Base 1" is followed by one "[   0] +base[   1] ..." line per
# exported address, named or not.
addresses=$(awk '/^Export Address Table/ { in_table = 1; next }
                 in_table && /^[[:space:]]*\[[[:space:]]*[0-9]+\]/ { count++; next }
                 in_table { in_table = 0 }
                 END { print count + 0 }' <<<"$table")

status=0
if [ "$names" != "$expected" ]; then
  echo "$dll exports the names:"
  echo "$names"
  echo "where only these three are expected:"
  echo "$expected"
  status=1
fi
if [ "$addresses" != 3 ]; then
  echo "$dll exports $addresses addresses, where the three entry points make 3"
  status=1
fi
[ $status -eq 0 ] && echo "$dll exports exactly: $(echo $names)"
exit $status
