#pragma once
// Boost 1.74's Asio needs <utility> before it under C++20 (std::exchange in awaitable.hpp).
#include <utility>
#include <boost/asio.hpp>
