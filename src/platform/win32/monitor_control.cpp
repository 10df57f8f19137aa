/*
 * Counts, opens, commands and releases the physical monitors behind a display handle. A caller
 * asks for the count, passes it to physical_monitors, sends feature codes to the handles it gets
 * and finally gives them to destroy_physical_monitors, since nothing here releases them by itself.
 * Handles cross the interface as plain integers, and a failure is nullopt or false with no error
 * code.
 */
#include "platform/win32/monitor_control.h"

#include "platform/win32/handle.h"

#include <physicalmonitorenumerationapi.h>

// lowlevelmonitorconfigurationapi.h is not among mingw-w64's headers; dxva2 exports the call.
extern "C" BOOL WINAPI SetVCPFeature(HANDLE monitor, BYTE code, DWORD value);

namespace platform::win32 {
namespace {

// The step through uintptr_t gives the integer a pointer's width before it becomes a handle.
HMONITOR monitor_of(MonitorHandle monitor) { return reinterpret_cast<HMONITOR>(static_cast<std::uintptr_t>(monitor)); }
HANDLE physical_of(PhysicalMonitorHandle monitor) {
  return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(monitor));
}

}  // namespace

std::optional<std::uint32_t> Win32MonitorControl::physical_monitor_count(MonitorHandle monitor) {
  DWORD count = 0;
  if (!::GetNumberOfPhysicalMonitorsFromHMONITOR(monitor_of(monitor), &count)) return std::nullopt;
  return count;
}

std::optional<std::vector<PhysicalMonitor>> Win32MonitorControl::physical_monitors(MonitorHandle monitor,
                                                                                     std::uint32_t count) {
  std::vector<PHYSICAL_MONITOR> found(count);
  // Zero is refused before the call, so a returned list has at least one monitor.
  if (count == 0 || !::GetPhysicalMonitorsFromHMONITOR(monitor_of(monitor), count, found.data())) return std::nullopt;
  std::vector<PhysicalMonitor> monitors;
  for (const PHYSICAL_MONITOR& one : found) {
    monitors.push_back(PhysicalMonitor{static_cast<PhysicalMonitorHandle>(reinterpret_cast<std::uintptr_t>(one.hPhysicalMonitor)),
                                       narrow(one.szPhysicalMonitorDescription)});
  }
  return monitors;
}

bool Win32MonitorControl::set_vcp_feature(PhysicalMonitorHandle monitor, std::uint8_t code, std::uint32_t value) {
  return ::SetVCPFeature(physical_of(monitor), code, value) != FALSE;
}

bool Win32MonitorControl::destroy_physical_monitors(std::span<const PhysicalMonitor> monitors) {
  std::vector<PHYSICAL_MONITOR> handles(monitors.size());
  // Rebuilds the system's array from the handles alone; the descriptions stay zeroed.
  for (std::size_t i = 0; i < monitors.size(); ++i) handles[i].hPhysicalMonitor = physical_of(monitors[i].handle);
  return ::DestroyPhysicalMonitors(static_cast<DWORD>(handles.size()), handles.data()) != FALSE;
}

}  // namespace platform::win32
