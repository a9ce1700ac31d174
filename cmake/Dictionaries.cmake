# Spelling dictionaries: the system's Hunspell dictionaries (Debian's
# hunspell-* packages) converted to the engine's .bdic format with Qt's
# qwebengine_convert_dict, into share/lumivane/qtwebengine_dictionaries of the
# build tree and the installation. The application points the engine there
# (src/browser/spell_check.h). en_US.dic becomes en-US.bdic, the name the
# engine looks for. Without the tool or any dictionary the build goes on and
# spell-checking finds nothing to use.

set(LUMIVANE_HUNSPELL_DIR /usr/share/hunspell CACHE PATH "Where the Hunspell dictionaries to convert are")
set(LUMIVANE_DICTIONARIES_BUILD_DIR ${LUMIVANE_DATA_BUILD_DIR}/qtwebengine_dictionaries)

find_program(LUMIVANE_CONVERT_DICT qwebengine_convert_dict
  HINTS ${QT6_INSTALL_PREFIX}/${QT6_INSTALL_LIBEXECS} /usr/lib/qt6/libexec
  NO_DEFAULT_PATH)
if(NOT LUMIVANE_CONVERT_DICT)
  find_program(LUMIVANE_CONVERT_DICT qwebengine_convert_dict)
endif()

# Only plain language and language_REGION names (en_US, de_DE, pt_BR): the
# variants beside them (de_DE_frami) are what those names link to.
file(GLOB lumivane_hunspell_files LIST_DIRECTORIES false CONFIGURE_DEPENDS ${LUMIVANE_HUNSPELL_DIR}/*.dic)
set(lumivane_dictionaries)
foreach(dic IN LISTS lumivane_hunspell_files)
  get_filename_component(base ${dic} NAME_WE)
  if(NOT base MATCHES "^[a-z][a-z][a-z]?(_[A-Z][A-Z])?$" OR NOT EXISTS ${LUMIVANE_HUNSPELL_DIR}/${base}.aff)
    continue()
  endif()
  string(REPLACE "_" "-" name ${base})
  list(APPEND lumivane_dictionaries ${LUMIVANE_DICTIONARIES_BUILD_DIR}/${name}.bdic)
  if(LUMIVANE_CONVERT_DICT)
    add_custom_command(OUTPUT ${LUMIVANE_DICTIONARIES_BUILD_DIR}/${name}.bdic
      COMMAND ${CMAKE_COMMAND} -E make_directory ${LUMIVANE_DICTIONARIES_BUILD_DIR}
      COMMAND ${LUMIVANE_CONVERT_DICT} ${dic} ${LUMIVANE_DICTIONARIES_BUILD_DIR}/${name}.bdic
      DEPENDS ${dic} ${LUMIVANE_HUNSPELL_DIR}/${base}.aff
      COMMENT "Converting the ${base} spelling dictionary"
      VERBATIM)
  endif()
endforeach()

if(NOT LUMIVANE_CONVERT_DICT)
  message(STATUS "Spelling dictionaries: skipped, qwebengine_convert_dict not found (Debian: qt6-webengine-dev-tools)")
  add_custom_target(lumivane_dictionaries)
elseif(NOT lumivane_dictionaries)
  message(STATUS "Spelling dictionaries: skipped, no Hunspell dictionary in ${LUMIVANE_HUNSPELL_DIR} (Debian: hunspell-en-us and others)")
  add_custom_target(lumivane_dictionaries)
else()
  list(LENGTH lumivane_dictionaries count)
  message(STATUS "Spelling dictionaries: converting ${count} from ${LUMIVANE_HUNSPELL_DIR}")
  add_custom_target(lumivane_dictionaries ALL DEPENDS ${lumivane_dictionaries})
  install(FILES ${lumivane_dictionaries} DESTINATION ${CMAKE_INSTALL_DATADIR}/lumivane/qtwebengine_dictionaries)
endif()
