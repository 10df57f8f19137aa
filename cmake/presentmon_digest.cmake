# Copies the PresentMon program to its place beside the executable and writes the C++ source
# that holds its SHA-256 digest.
file(SHA256 ${PROGRAM} digest)
get_filename_component(folder ${INSTALLED} DIRECTORY)
file(MAKE_DIRECTORY ${folder})
file(COPY_FILE ${PROGRAM} ${INSTALLED} ONLY_IF_DIFFERENT)
file(WRITE ${SOURCE}.new "#include \"modules/frames/presentmon.h\"\n\nnamespace frames {\n\nstd::string_view presentmon_digest() { return \"${digest}\"; }\n\n}  // namespace frames\n")
file(COPY_FILE ${SOURCE}.new ${SOURCE} ONLY_IF_DIFFERENT)
file(REMOVE ${SOURCE}.new)
