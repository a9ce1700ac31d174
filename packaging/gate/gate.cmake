# The lumivane-gate Debian package, apart from the application's: it goes on
# servers, which need neither Qt WebEngine nor a desktop, and the desktop
# package gets no network service. Its files are an install component left
# out of the default install, so the application's package never holds them:
#   cpack --config build/CPackConfig-gate.cmake
set(LUMIVANE_GATE_COMPONENT gate)
install(TARGETS lumivane-gate RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  COMPONENT ${LUMIVANE_GATE_COMPONENT} EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/gate/lumivane-gate.service
  DESTINATION lib/systemd/system COMPONENT ${LUMIVANE_GATE_COMPONENT} EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/gate/gate.example.json
  ${PROJECT_SOURCE_DIR}/packaging/gate/nginx.example.conf
  ${PROJECT_SOURCE_DIR}/packaging/gate/caddy.example.Caddyfile
  DESTINATION ${CMAKE_INSTALL_DATADIR}/lumivane-gate COMPONENT ${LUMIVANE_GATE_COMPONENT} EXCLUDE_FROM_ALL)

set(LUMIVANE_GATE_VERSION ${PROJECT_VERSION})
configure_file(${PROJECT_SOURCE_DIR}/packaging/gate/CPackConfig-gate.cmake.in
  ${CMAKE_BINARY_DIR}/CPackConfig-gate.cmake @ONLY)
