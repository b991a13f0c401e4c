# The Debian package, made by CPack from the install rules (scripts/package.sh runs it on the
# release build). Dependencies come from dpkg-shlibdeps, never from a hand-written list.
set(LARKSPAN_PACKAGE_MAINTAINER "larkspan <desktop@larkspan.ai>" CACHE STRING
  "The Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME larkspan-desktop)
set(CPACK_PACKAGE_VENDOR larkspan)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${LARKSPAN_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Larkspan desktop client")
# Debian wants the extended description in lines under 80 columns.
set(CPACK_PACKAGE_DESCRIPTION [[
Connects the AI coding agents on this computer (Codex desktop and CLI,
Claude Desktop and Claude Code, Gemini CLI, Kimi Code) to the Larkspan
LLM API gateway.

Sign in with a one-time code: the client gets an API key and rewrites
each agent's configuration, always after a backup, so that disconnecting
gives the agent its own configuration back. It also shows the wallet
balance and the current model discounts.]])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${LARKSPAN_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# Folders 0755 and files 0644 whatever the umask of the build.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

include(CPack)
