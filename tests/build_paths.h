#pragma once

// Absolute paths of this build tree that tests read: the programs they start, the sources and
// folders they compare against. Each test target's build defines the ones its code reads, in one
// small generated unit (pylarix_build_paths in cmake/pylarix.cmake), so that no test source's
// compile line carries a path of the clone it was built in.
namespace build_paths {
extern const char* const pylarix_executable;    // the program the target's tests start
extern const char* const launch_script;         // scripts/launch
extern const char* const update_installer;      // the stand-in update installer
extern const char* const installed_dir;         // the program's folder, where PresentMon is installed
extern const char* const embed_documents_tool;  // the page embedder
extern const char* const zoom_shader_file;      // the visual engine's shader source
extern const char* const zoom_spirv_dir;        // its SPIR-V, built beside it
extern const char* const color_preview_cases;   // the cases the page's Color Studio preview shares
extern const char* const motion_shader_file;    // the motion engine's shader source
extern const char* const motion_spirv_dir;      // its SPIR-V
extern const char* const motion_pictures_dir;   // where the motion tests leave their pictures
extern const char* const game_window;           // the stand-in game (tools/game_window)
}  // namespace build_paths
