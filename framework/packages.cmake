# MD5 digests for the sparsity pattern file come from libmd.
target_link_libraries(qarnutils PUBLIC md)
