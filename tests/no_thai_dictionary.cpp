// A libthai.so.0 that has none of libthai's functions. Found first on LD_LIBRARY_PATH, it makes
// Qt take Thai as it does on Windows: with no dictionary of Thai words to break lines by.
