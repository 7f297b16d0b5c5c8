#pragma once

#include <string>
#include <string_view>

// What the line trace (serial/SerialTrace.h) shows of the command language.
// The APN password and the authentication key stay hidden there as they do
// in the diagnostic log: their values are shown as kSecretShown.
//
// A value goes out in "set -passwd VALUE\r" and "set -authkey VALUE\r" (and
// comes back in an echo of these), and comes in as the answer to
// "get -passwd\r", "get -authkey\r" and "get -teakey\r".

// True when a command line written asks for a secret value.
bool AsksForSecret(std::string_view command);

// Bytes written, or read when the previous command did not ask for a
// secret: every "set -passwd" and "set -authkey" in them with its value
// (up to the end of the line, or of the bytes) masked.
std::string MaskSecretsInLine(std::string_view bytes);

// Bytes read after a command that asked for a secret: every piece of text
// between line ends and prompts is masked, except for the words a refusal
// or a confirmation is made of ("ERROR", "Unsupported", "?", "OK") and an
// echo of the command itself; echoes of a setting command are masked as
// above.
std::string MaskSecretAnswer(std::string_view bytes, std::string_view command);
