# X11 backends: screen capture (XShm, XDamage/XFixes) and input replay (XTest).
pkg_check_modules(X11LIBS REQUIRED IMPORTED_TARGET x11 xext xtst xdamage xfixes)
target_link_libraries(talvane_platform PUBLIC PkgConfig::X11LIBS)
