# The libraries of heavy parts that qlxd loads when something first asks for them (sources relative to src/).

# Media output: SDL with FFmpeg, libvlc, and TagLib for the tags.
qlx_add_module(media mediaoutput/MediaLibrary.cpp mediaoutput/SDLOut.cpp mediaoutput/SDLInternalData.cpp
               mediaoutput/VLCOut.cpp mediaoutput/VLCPlayData.cpp
               LIBRARIES PkgConfig::SDL2 PkgConfig::FFMPEG PkgConfig::LIBVLC PkgConfig::TAGLIB)

# Pictures and text: GraphicsMagick.
qlx_add_module(image ImageLibrary.cpp LIBRARIES PkgConfig::GRAPHICSMAGICK)

# The system's frame-buffer devices: fbdev, and DRM/KMS through libdrm.
qlx_add_module(framebuffer SystemFrameBufferDevice.cpp LIBRARIES PkgConfig::LIBDRM)
