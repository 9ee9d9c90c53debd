# Aravis, the outside GigE Vision peer of the tests and benchmarks, as one target: rg_aravis.
# Its pkg-config file names libusb among private requirements that Debian's -dev package does
# not pull in, so the header and the library are found directly and GLib comes from pkg-config.
find_path(RG_ARAVIS_INCLUDE_DIR arv.h PATH_SUFFIXES aravis-0.8 REQUIRED)
find_library(RG_ARAVIS_LIBRARY aravis-0.8 REQUIRED)
pkg_check_modules(RG_ARAVIS_GLIB REQUIRED IMPORTED_TARGET glib-2.0 gobject-2.0 gio-2.0)
add_library(rg_aravis INTERFACE)
target_include_directories(rg_aravis INTERFACE ${RG_ARAVIS_INCLUDE_DIR})
target_link_libraries(rg_aravis INTERFACE ${RG_ARAVIS_LIBRARY} PkgConfig::RG_ARAVIS_GLIB)
