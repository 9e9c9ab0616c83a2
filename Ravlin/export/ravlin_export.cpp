// Translation unit of the shared library libravlin.so. The exported
// interface is declared in Ravlin/ and marked with EMWIN_EXPORT there.
