# Packs the built bundle for a MOD device (the mod_tarball target runs it):
# a .tar.gz holding quorvel.lv2/ at its top, with the manifest, the data
# files (the modgui's in quorvel.lv2/modgui/) and the plug-ins' libraries,
# stripped.
# MOD's devices have no X11: the manifest given is the one without the
# desktop UI, and nothing packed may name it.  Written under a temporary name
# and renamed when whole, so a failure leaves no partial tarball behind.
#
#   cmake -DBUNDLE=DIR -DMANIFEST=FILE -DLIBRARIES="a.so;b.so" -DSTRIP=TOOL -DFILES="a.ttl;b.ttl"
#         -DOUTPUT=FILE.tar.gz -P mod_tarball.cmake
foreach(var BUNDLE MANIFEST LIBRARIES STRIP FILES OUTPUT)
    if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
        message(FATAL_ERROR "mod_tarball.cmake: ${var} is not set")
    endif()
endforeach()

set(stage ${OUTPUT}.stage)
set(partial ${OUTPUT}.partial)
file(REMOVE_RECURSE ${stage})
file(REMOVE ${partial})
file(MAKE_DIRECTORY ${stage}/quorvel.lv2)
configure_file(${MANIFEST} ${stage}/quorvel.lv2/manifest.ttl COPYONLY)
foreach(f IN LISTS FILES)
    # A file in a folder of the bundle (modgui/...) keeps its folder.
    get_filename_component(folder ${f} DIRECTORY)
    file(COPY ${BUNDLE}/${f} DESTINATION ${stage}/quorvel.lv2/${folder})
endforeach()
file(GLOB data ${stage}/quorvel.lv2/*.ttl)
foreach(f IN LISTS data)
    file(STRINGS ${f} ui_lines REGEX "X11UI|quorvel_ui|quorvel#ui")
    if(ui_lines)
        file(REMOVE_RECURSE ${stage})
        message(FATAL_ERROR "mod_tarball.cmake: ${f} names the desktop UI, which MOD's devices cannot show")
    endif()
endforeach()
foreach(library IN LISTS LIBRARIES)
    file(COPY ${library} DESTINATION ${stage}/quorvel.lv2)
    get_filename_component(library_name ${library} NAME)
    execute_process(COMMAND ${STRIP} --strip-unneeded ${stage}/quorvel.lv2/${library_name}
                    RESULT_VARIABLE stripped)
    if(NOT stripped EQUAL 0)
        file(REMOVE_RECURSE ${stage})
        message(FATAL_ERROR "mod_tarball.cmake: ${STRIP} failed on ${library_name}")
    endif()
endforeach()

# The archive's paths are relative to the working directory: quorvel.lv2/...
execute_process(COMMAND ${CMAKE_COMMAND} -E chdir ${stage}
                        ${CMAKE_COMMAND} -E tar czf ${partial} --format=gnutar quorvel.lv2
                RESULT_VARIABLE packed)
file(REMOVE_RECURSE ${stage})
if(NOT packed EQUAL 0)
    file(REMOVE ${partial})
    message(FATAL_ERROR "mod_tarball.cmake: cannot write ${OUTPUT}")
endif()
file(RENAME ${partial} ${OUTPUT})
