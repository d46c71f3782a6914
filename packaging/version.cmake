# The package's version and its changelog, made at every build so that a package built from a
# later commit always installs over one from an earlier commit:
#
#   cmake -DSOURCE_DIR=<checkout> -DOUTPUT_DIR=<dir> -P packaging/version.cmake
#
# writes OUTPUT_DIR/version and OUTPUT_DIR/changelog.gz (each only when it changes); with
# -DHEADER=<file> it writes only that C header, defining DAX_VERSION (when it changes), for the
# version the logger itself publishes.
# In a git checkout the version is the newest entry of debian/changelog followed by
# ~git<commits>.<commit date>.<hash>: the count of commits up to HEAD grows with every later
# commit, and "~" sorts the snapshot below the release it leads to (and above every earlier
# one). Without git, or in a shallow clone whose count says nothing, it is the changelog's
# version alone, as for a build from a release's source.

file(STRINGS "${SOURCE_DIR}/packaging/debian/changelog" _top LIMIT_COUNT 1)
string(REGEX REPLACE "^daxlogger \\(([^)]+)\\).*" "\\1" _base "${_top}")

set(_version "${_base}")
set(_entry "")
find_program(_git git)
if(_git)
    execute_process(COMMAND "${_git}" -C "${SOURCE_DIR}" rev-parse --is-shallow-repository
                    OUTPUT_VARIABLE _shallow RESULT_VARIABLE _failed
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT _failed AND _shallow STREQUAL "false")
        execute_process(COMMAND "${_git}" -C "${SOURCE_DIR}" rev-list --count HEAD
                        OUTPUT_VARIABLE _count OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        execute_process(COMMAND "${_git}" -C "${SOURCE_DIR}" log -1
                                "--format=%cd %h%n%cD" --date=format:%Y%m%d --abbrev=7
                        OUTPUT_VARIABLE _log OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        # The count is tested first: every MATCHES sets CMAKE_MATCH_<n> anew.
        if(_count MATCHES "^[0-9]+$" AND _log MATCHES "^([0-9]+) ([0-9a-f]+)\n(.+)$")
            set(_date "${CMAKE_MATCH_1}")
            set(_hash "${CMAKE_MATCH_2}")
            set(_when "${CMAKE_MATCH_3}")
            set(_version "${_base}~git${_count}.${_date}.${_hash}")
            string(CONCAT _entry "daxlogger (${_version}) unstable; urgency=medium\n\n"
                       "  * Build of commit ${_hash}, commit ${_count} of its history.\n\n"
                       " -- DAXLogger maintainers <maintainers@daxlogger.example>  ${_when}\n\n")
        endif()
    elseif(_shallow STREQUAL "true")
        message(WARNING "A shallow clone counts no commits: the package is version ${_base}, "
                        "which a later build does not replace (git fetch --unshallow)")
    endif()
endif()

if(DEFINED HEADER)
    set(_define "#define DAX_VERSION \"${_version}\"\n")
    set(_old "")
    if(EXISTS "${HEADER}")
        file(READ "${HEADER}" _old)
    endif()
    if(NOT _old STREQUAL _define)
        file(WRITE "${HEADER}" "${_define}")
    endif()
    return()
endif()

file(MAKE_DIRECTORY "${OUTPUT_DIR}")
set(_old "")
if(EXISTS "${OUTPUT_DIR}/version")
    file(READ "${OUTPUT_DIR}/version" _old)
endif()
if(NOT _old STREQUAL "${_version}\n")
    file(WRITE "${OUTPUT_DIR}/version" "${_version}\n")
endif()

file(READ "${SOURCE_DIR}/packaging/debian/changelog" _changelog)
string(JOIN "" _changelog "${_entry}" "${_changelog}")
set(_oldlog "")
if(EXISTS "${OUTPUT_DIR}/changelog")
    file(READ "${OUTPUT_DIR}/changelog" _oldlog)
endif()
if(NOT _oldlog STREQUAL _changelog OR NOT EXISTS "${OUTPUT_DIR}/changelog.gz")
    file(WRITE "${OUTPUT_DIR}/changelog" "${_changelog}")
    execute_process(COMMAND gzip -9n INPUT_FILE "${OUTPUT_DIR}/changelog"
                    OUTPUT_FILE "${OUTPUT_DIR}/changelog.gz" RESULT_VARIABLE _failed)
    if(_failed)
        message(FATAL_ERROR "gzip of the changelog failed")
    endif()
endif()
