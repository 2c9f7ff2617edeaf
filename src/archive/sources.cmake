# The archive library's sources, in one list for the main build and the fuzz build.
set(ZELVO_ARCHIVE_SOURCES)
foreach(source seven_zip_index lzma_chain lzma2_blocks branch_filter block_relay folder_sink entry_files
               memory_budget libarchive_extract package_unpack entry_names)
  list(APPEND ZELVO_ARCHIVE_SOURCES ${CMAKE_CURRENT_LIST_DIR}/${source}.cpp)
endforeach()
