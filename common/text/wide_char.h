#pragma once

// 16-bit text is UTF-16 in the form of the platform's wide-character calls. On Windows that is wchar_t,
// so platform code passes it straight through; native builds of the pure code use char16_t instead.
#if defined(_WIN32)
typedef wchar_t WideChar;
#define QORA_WIDE(text) L##text
#else
typedef char16_t WideChar;
#define QORA_WIDE(text) u##text
#endif

// As QORA_WIDE, for a macro that stands for a string literal: the macro is expanded first.
#define QORA_WIDE_TEXT(text) QORA_WIDE(text)
