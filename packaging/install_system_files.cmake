# Installs the systemd unit and the example configuration with the paths of
# the prefix this install runs with (cpack installs with /usr). Runs at
# install time; ENDPOINTS_API_PACKAGING_DIR names the packaging/ folder and
# ENDPOINTS_API_STAGING_DIR a folder of the build for the unit as written.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(config_dir "/etc/endpoints-api")
else()
  set(config_dir "${CMAKE_INSTALL_PREFIX}/etc/endpoints-api")
endif()

# The unit as written names the Debian paths; other prefixes get their own.
file(READ "${ENDPOINTS_API_PACKAGING_DIR}/endpoints-api.service" unit_text)
string(REPLACE "/usr/bin/" "${CMAKE_INSTALL_PREFIX}/bin/" unit_text "${unit_text}")
string(REPLACE "/etc/endpoints-api/" "${config_dir}/" unit_text "${unit_text}")
string(REPLACE "/usr/share/doc/" "${CMAKE_INSTALL_PREFIX}/share/doc/" unit_text "${unit_text}")
file(WRITE "${ENDPOINTS_API_STAGING_DIR}/endpoints-api.service" "${unit_text}")
file(INSTALL "${ENDPOINTS_API_STAGING_DIR}/endpoints-api.service"
     DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/system")

set(config "$ENV{DESTDIR}${config_dir}/config.yaml")
if(EXISTS "${config}")
  message(STATUS "Keeping: ${config}")
else()
  file(INSTALL "${ENDPOINTS_API_PACKAGING_DIR}/config.yaml" DESTINATION "${config_dir}"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE)
endif()
