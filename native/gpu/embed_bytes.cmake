# cmake -DINPUT=file -DOUTPUT=file.cpp -DNAME=symbol -P embed_bytes.cmake
# Writes `extern const std::vector<std::uint8_t> NAME` holding the bytes of INPUT.
file(READ ${INPUT} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE ${OUTPUT} "#include <cstdint>\n#include <vector>\nextern const std::vector<std::uint8_t> ${NAME};\nconst std::vector<std::uint8_t> ${NAME}{${bytes}};\n")
