#pragma once

// The component interface handed out by the exported factories: the open routine creates one
// processor through the framework's creation hook, the close routine deletes it and the record.
// Its first four fields follow the plug-in interface record that component hosts call.
extern "C"
{
    struct KelComponentInterface
    {
        int (*open) (void* self, void* componentInstance);
        int (*close) (void* self);
        void* (*lookup) (short selector);
        void* reserved;
        void* processor;
    };

    using KelComponentFactory = KelComponentInterface* (*) (const void* description);
}
