// Another program on the wine desktop of the Windows program's tests:
//
//   wine_desk.exe browser URL
//       the default browser of the test prefix: appends URL and a line end to the file that
//       WINE_DESK_LOG names (a Windows path), and ends
//   wine_desk.exe hold [--window TITLE] COMBINATION...
//       holds each combination ("ctrl+shift+x": ctrl, shift, alt, win, then one letter or digit)
//       as a hot key of its own and prints "held C" or "refused C <error code>" for each; with
//       --window it shows a window titled TITLE that can take the keyboard; then prints "ready"
//       and stays, printing "pressed C" for each press of a held combination, until killed

#include <windows.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Combination {
  std::string text;
  UINT modifiers = 0;
  UINT key = 0;
};

bool parse(const std::string& text, Combination& out) {
  out.text = text;
  std::size_t start = 0;
  while (true) {
    const std::size_t plus = text.find('+', start);
    std::string part = text.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
    for (char& c : part) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (plus == std::string::npos) {
      if (part.size() != 1 || !std::isalnum(static_cast<unsigned char>(part[0]))) return false;
      out.key = static_cast<UINT>(std::toupper(static_cast<unsigned char>(part[0])));
      return true;
    }
    if (part == "ctrl") out.modifiers |= MOD_CONTROL;
    else if (part == "shift") out.modifiers |= MOD_SHIFT;
    else if (part == "alt") out.modifiers |= MOD_ALT;
    else if (part == "win") out.modifiers |= MOD_WIN;
    else return false;
    start = plus + 1;
  }
}

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::vector<Combination> held;

LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_HOTKEY && wparam >= 1 && wparam <= held.size()) say("pressed " + held[wparam - 1].text);
  if (message == WM_PAINT) {
    PAINTSTRUCT paint;
    HDC dc = ::BeginPaint(hwnd, &paint);
    RECT area;
    ::GetClientRect(hwnd, &area);
    HBRUSH green = ::CreateSolidBrush(RGB(0x1f, 0x5f, 0x3a));
    ::FillRect(dc, &area, green);
    ::DeleteObject(green);
    ::EndPaint(hwnd, &paint);
    return 0;
  }
  return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

int browser(const char* url) {
  char log[MAX_PATH] = {};
  if (!::GetEnvironmentVariableA("WINE_DESK_LOG", log, MAX_PATH)) return 0;
  FILE* file = std::fopen(log, "ab");
  if (!file) return 1;
  std::fprintf(file, "%s\n", url);
  std::fclose(file);
  return 0;
}

int hold(int argc, char** argv) {
  std::string title;
  std::vector<std::string> texts;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--window") == 0 && i + 1 < argc) {
      title = argv[++i];
    } else {
      texts.emplace_back(argv[i]);
    }
  }
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = &window_proc;
  window_class.hInstance = instance;
  window_class.lpszClassName = L"WineDeskWindow";
  ::RegisterClassW(&window_class);
  std::wstring wide_title(title.begin(), title.end());
  HWND window = ::CreateWindowExW(0, L"WineDeskWindow", wide_title.c_str(), WS_OVERLAPPEDWINDOW, 80, 80, 640, 400,
                                  nullptr, nullptr, instance, nullptr);
  if (!window) return 1;
  for (const std::string& text : texts) {
    Combination combination;
    if (!parse(text, combination)) {
      say("refused " + text + " unreadable");
      continue;
    }
    held.push_back(combination);
    if (::RegisterHotKey(window, static_cast<int>(held.size()), combination.modifiers, combination.key)) {
      say("held " + text);
    } else {
      say("refused " + text + " " + std::to_string(::GetLastError()));
    }
  }
  if (!title.empty()) {
    ::ShowWindow(window, SW_SHOWNORMAL);
    ::UpdateWindow(window);
  }
  say("ready");
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "browser") == 0) return browser(argv[2]);
  if (argc >= 2 && std::strcmp(argv[1], "hold") == 0) return hold(argc, argv);
  std::fputs("usage: wine_desk.exe browser URL | hold [--window TITLE] COMBINATION...\n", stderr);
  return 2;
}
