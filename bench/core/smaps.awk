#!/usr/bin/awk -f
# One process's /proc/<pid>/smaps summed by what is mapped: PSS and written (private dirty) kB of
# each file, and of the heap, the stacks and the anonymous mappings, largest first.
#   awk -f bench/core/smaps.awk SMAPS | head -30
/^[0-9a-f]+-[0-9a-f]+ / { name = NF >= 6 ? $6 : "[anonymous]"; next }
/^Pss:/ { pss[name] += $2 }
/^Private_Dirty:/ { written[name] += $2 }
END {
  for (n in pss) printf "%9d %9d  %s\n", pss[n], written[n], n | "sort -nr"
  close("sort -nr")
}
