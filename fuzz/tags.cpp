// ID3v1, ID3v2 and APEv2 tags read from a file holding the input, the way the cataloguer reads them:
// a head window, a tail window, and the tags found there.
#include "fuzz/FuzzSupport.h"
#include "media/APEv2.h"
#include "media/ID3v1.h"
#include "media/ID3v2.h"
#include "media/TagBytes.h"
#include "media/TagCounter.h"
#include "zrn/File.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::startLibrary();
    fuzz::TempFile input(".mp3", data, size);
    // Without a written temporary file there is nothing to read, so the input is dropped.
    if (!input.written)
        return 0;
    fuzz::expectingExceptions([&] {
        File file(input.name(), File::READONLY, 0);
        ID3v1 id3v1;
        ID3v2 id3v2;
        APEv2 ape;
        unsigned char head[TagWindows::HEAD];
        bool apeRead = false;
        // Only a full head window is checked for a tag start; a shorter file goes straight to the
        // tail.
        if (readFully(file, head, sizeof head) == sizeof head) {
            if (hasMagic(head, "ID3")) {
                if (!id3v2.read(file, head))
                    id3v2.clear();
            } else if (hasMagic(head, "APETAGEX")) {
                // apeRead keeps a tag found at the start from being read a second time from the
                // tail.
                apeRead = ape.read(file, head, 0);
            }
        }
        unsigned char tail[TagWindows::TAIL];
        // The size check keeps the backward seek by a whole tail window inside the file.
        if (size >= sizeof tail) {
            file.seek(-(int64_t)TagWindows::TAIL, 2);
            if (readFully(file, tail, sizeof tail) == sizeof tail) {
                // An APE tag is looked for at the tail start, then at the footer offset in it,
                // each read with its own offset from the end.
                if (!apeRead && hasMagic(tail, "APETAGEX"))
                    ape.read(file, tail, -(int64_t)TagWindows::TAIL);
                else if (!apeRead && hasMagic(tail + TagWindows::TAIL_FOOTER, "APETAGEX"))
                    ape.read(file, tail + TagWindows::TAIL_FOOTER, -(int64_t)APEv2::BLOCK_SIZE);
                // ID3v1 is checked at its own offset in the same tail window, whatever the APE
                // checks found.
                if (hasMagic(tail + TagWindows::TAIL_ID3V1, "TAG"))
                    id3v1.read(tail + TagWindows::TAIL_ID3V1);
            }
        }
        (void)id3v1.toString();
        (void)id3v2.toString();
        (void)ape.toString();
        // Each ID3v2 frame and each APE item is printed by its index as well.
        for (size_t i = 0; i < id3v2.frames().size(); i++)
            (void)id3v2.frame(i)->toString();
        for (size_t i = 0; i < ape.items().size(); i++)
            (void)ape.item(i)->toString();
    });
    return 0;
}
