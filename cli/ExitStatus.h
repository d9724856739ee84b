#pragma once

// Exit statuses of every command.
inline constexpr int ExitOk = 0;
inline constexpr int ExitNotAllDone = 1;
inline constexpr int ExitUsage = 2;
