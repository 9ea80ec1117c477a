// Keeps a framework library buildable while its folder is empty.
