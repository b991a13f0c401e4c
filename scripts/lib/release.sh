# The release preset configured as the Debian package ships it: the preset's optimisation with
# Debian's hardening flags on top (no -g: CPack strips). Sourced from the repository's top;
# arguments go to cmake. The page comes from the default build's web build.
configure_release() {
  local -x DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_CFLAGS_MAINT_STRIP="-g -O2" \
    DEB_CXXFLAGS_MAINT_STRIP="-g -O2"
  cmake --preset release -DLARKSPAN_WEB_DIST="$PWD/build/host/web-dist" \
    -DCMAKE_C_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CFLAGS)" \
    -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" "$@" >/dev/null
}
