/*
 * Turns the command line into mode flags, picks the one timer start-up arms, and builds the main
 * window's texts and the launch error text from the instrument's name or caption. Each function
 * stands alone, keeps no state and depends on no call order.
 */
#include "app/Startup.h"

#include "app/AppPaths.h"
#include "base/OrvaResult.h"
#include "loader/LoaderResult.h"

CommandLineModes ReadCommandLine(const std::vector<std::string>& arguments)
{
    CommandLineModes modes;
    for (const std::string& argument : arguments) {
        // "-factory" sets both flags; a later "-rep" never clears factory mode, and a repeated
        // argument only sets the same flags again.
        if (argument == "-factory") {
            modes.factoryMode = true;
            modes.firmwareFileMode = true;
        } else if (argument == "-rep") {
            modes.firmwareFileMode = true;
        }
    }
    return modes;
}

StartupTimer ChooseStartupTimer(bool kindWarnsErase, const UpdaterState& state)
{
    // With the warning kind but "-rep" given, firmwareFileMode is true, so VersionCheck is armed
    // and no erase warning is shown.
    if (kindWarnsErase && !state.firmwareFileMode && !state.factoryMode) return StartupTimer::EraseWarning;
    return StartupTimer::VersionCheck;
}

std::string ApplicationTitle(const std::string& name)
{
    return name + " Updater";
}

std::string AboutItemCaption(const std::string& name)
{
    return "About " + WindowCaption(name);
}

std::string UpdatesFirmwareText(const std::string& name)
{
    return "This utility updates " + name + " firmware to";
}

std::string CommLabelText(const std::string& name)
{
    return "Connect to " + name + " with Comm Port";
}

std::string ConnectInstructionText(const std::string& name)
{
    return "Connect " + name + " to computer comm port.";
}

std::string ConstructorErrorText(int result, const std::string& caption)
{
    switch (result) {
        case kResultNoMemory:
            return "The " + caption + " ran out of memory while allocating internal buffers.\n\n" +
                   "Please restart this application and try again.";
        case kImageBuiltInDamaged:
            return "The internal firware file for this " + caption + " is corrupt.\n\n" +
                   "Please restart this application and try again.";
        // Any other code is shown as a number: a result of -7 ends up as "[Error: -7]" before the
        // closing advice.
        default:
            return "The " + caption + " got an unexpected error starting up.\n" + "[Error: " + std::to_string(result) +
                   "]\n\n" + "Please restart this application and try again.";
    }
}
