# qlm_asset_table(<target> <folder> <function>): packs every file of <folder> with asset_pack into a
# generated source defining `qlm::shell::AssetTable <function>()` and adds it to <target>. The table is
# made again when any file of the folder changes; a file added or removed makes CMake glob again.
function(qlm_asset_table target folder function)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${folder}/*)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${function}.cpp)
  add_custom_command(OUTPUT ${out}
                     COMMAND asset_pack --root ${folder} --out ${out} --function ${function}
                     DEPENDS asset_pack ${files}
                     COMMENT "Packing ${folder}" VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
