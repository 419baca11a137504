#include "audiofile/MpegStream.h"
#include "cli/CommandError.h"

#include <fcntl.h>
#include <mpg123.h>
#include <unistd.h>

MpegStream::MpegStream (const juce::File& f, int numChannels, int sampleRate) : file (f), channels (numChannels)
{
    const auto fail = [this] (const std::string& why) {
        throw CommandError (CommandError::usage, "input " + quoted (file) + " cannot be decoded: " + why);
    };
    int error = MPG123_OK;
    handle = mpg123_new (nullptr, &error);
    if (handle == nullptr)
        fail (mpg123_plain_strerror (error));
    // As the file library sets it, so that the samples are those it would give; and quiet, since
    // the decoder's own messages are not for the terminal.
    mpg123_param (handle, MPG123_REMOVE_FLAGS, MPG123_AUTO_RESAMPLE, 0.0);
    mpg123_param (handle, MPG123_ADD_FLAGS, MPG123_FORCE_FLOAT | MPG123_GAPLESS | MPG123_QUIET, 0.0);
#if MPG123_API_VERSION >= 45
    mpg123_param (handle, MPG123_ADD_FLAGS, MPG123_NO_FRANKENSTEIN, 0.0);
#endif
    mpg123_format_none (handle);
    mpg123_format (handle, sampleRate, numChannels == 1 ? MPG123_MONO : MPG123_STEREO, MPG123_ENC_FLOAT_32);

    descriptor = open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0 || mpg123_open_fd (handle, descriptor) != MPG123_OK)
    {
        const std::string why = descriptor < 0 ? "it cannot be opened" : mpg123_strerror (handle);
        mpg123_delete (handle);
        if (descriptor >= 0)
            close (descriptor);
        fail (why);
    }
    long rate = 0;
    int found = 0, encoding = 0;
    if (mpg123_getformat (handle, &rate, &found, &encoding) == MPG123_OK)
    {
        // An encoder's tag (LAME's) gives the stream's length and what to trim at each end. A
        // scan would count a cut-off stream's frames and drop the tag, and with it the trim at the
        // start, so a tagged stream keeps the tag's length; an untagged one is scanned.
        long delay = -1;
        double unused = 0.0;
        if (mpg123_getstate (handle, MPG123_ENC_DELAY, &delay, &unused) == MPG123_OK && delay >= 0)
            tagged = length = (juce::int64) mpg123_length (handle);
        else if (mpg123_scan (handle) == MPG123_OK)
            length = (juce::int64) mpg123_length (handle);
    }
    if (length < 0)
        length = -1;
    if (tagged < 0)
        tagged = -1;
}

MpegStream::~MpegStream()
{
    mpg123_close (handle);
    mpg123_delete (handle);
    close (descriptor);
}

int MpegStream::read (float* interleaved, int count)
{
    const size_t wanted = (size_t) count * (size_t) channels * sizeof (float);
    size_t got = 0;
    while (got < wanted && problem.isEmpty())
    {
        size_t done = 0;
        const int result = mpg123_read (handle, reinterpret_cast<unsigned char*> (interleaved) + got, wanted - got, &done);
        got += done;
        if (result == MPG123_DONE)
            break;
        if (result != MPG123_OK && result != MPG123_NEW_FORMAT)
            problem = mpg123_strerror (handle);
        else if (done == 0 && result == MPG123_OK)
            break;
    }
    return (int) (got / (sizeof (float) * (size_t) channels));
}

void MpegStream::rewind()
{
    if (mpg123_seek (handle, 0, SEEK_SET) < 0)
        throw CommandError (CommandError::rendering, "reading " + quoted (file) + " again from its start failed");
    problem.clear();
}
