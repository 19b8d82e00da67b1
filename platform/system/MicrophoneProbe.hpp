#pragma once

namespace platform::system {

enum class MicrophoneAccess { notDetermined, denied, authorized };

// Whether this program may record, as the sound server answers: authorised
// when it accepts a connection and lists a microphone (a source that is not
// a monitor), denied when it refuses access, not determined otherwise. No
// stream is opened: desktops show a microphone indicator for any.
class MicrophoneProbe {
public:
    // Blocks for at most `timeoutSeconds`; the server is $PULSE_SERVER or the default one.
    static MicrophoneAccess probe(double timeoutSeconds = 2.0);
};

}  // namespace platform::system
