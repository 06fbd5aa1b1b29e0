# Read by cpack when it packs. A .zip stores its file times in the local
# time of whoever packs it; packed in UTC, the same commit gives the same
# bytes in every time zone.
set(ENV{TZ} UTC0)
