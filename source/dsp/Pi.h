#pragma once

namespace kel
{
constexpr double pi = 3.14159265358979323846;
} // namespace kel
