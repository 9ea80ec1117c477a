# MD5 digests for the sparsity pattern file come from libmd.
target_link_libraries(qarnutils PUBLIC md)
# The XML helpers keep their documents in pugixml.
find_package(pugixml REQUIRED)
target_link_libraries(qarncore PRIVATE pugixml::pugixml)
