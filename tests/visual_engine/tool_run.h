#pragma once
// Runs a command-line tool (glslang, spirv-val) and keeps its exit status and output.

#include <cstdio>
#include <string>

struct ToolRun {
  int status;
  std::string output;
};

inline ToolRun run(const std::string& command) {
  ToolRun r{-1, {}};
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return r;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) r.output.append(buffer, n);
  r.status = pclose(pipe);
  return r;
}
