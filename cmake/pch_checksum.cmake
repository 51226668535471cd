# cmake -DGCH=<precompiled header> -P pch_checksum.cmake: writes the header's SHA-256 to
# <precompiled header>.sum. The compiler cache (scripts/test) hashes that small file in place
# of the header itself, which it would otherwise read and hash whole (about 100 MB) for every
# source it serves.
file(SHA256 "${GCH}" sum)
file(WRITE "${GCH}.sum" "${sum}\n")
