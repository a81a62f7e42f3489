# Every unit of every build, native or cross, and every nested build sees 64-bit file offsets and a 64-bit time_t.
# On 32-bit ARM (armhf) glibc otherwise hands out 32-bit off_t, ino_t and time_t: files past 2 GiB, inode numbers
# and directory cookies past 32 bits (btrfs, XFS, NFS) and dates before 1902 or after 2038 would fail. On 64-bit
# targets both are already 64 bits and the definitions change nothing.
#
# Debian bookworm's armhf libraries keep a 32-bit time_t. Mixing is safe because none of the interfaces we call
# carries time_t or a structure holding one: libgpiod's line events (struct timespec) are read straight from the
# kernel's event record instead, curl_getdate, libusb's event waits (struct timeval), libavutil's av_timegm and
# Magick++'s Image::fileSize (off_t) are not called, libmicrohttpd maps its off_t call to the 64-bit form, and zlib
# does the same for its gz* calls. Keep it that way when calling a new library function.
set(QLX_LARGE_FILE_AND_TIME_DEFINITIONS _FILE_OFFSET_BITS=64 _TIME_BITS=64)
add_compile_definitions(${QLX_LARGE_FILE_AND_TIME_DEFINITIONS})
