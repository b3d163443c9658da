#pragma once
// The panorama controller: holds the working panorama definition that editors and renderers
// share. Lock and Unlock take and give back the definition's mutex; the picture count is read
// under it.

class PanoDef;

class Pano
{
public:
    explicit Pano(PanoDef* definition = nullptr) : panoDef(definition) {}

    // The working definition, its mutex held until Unlock (null without a definition).
    PanoDef* Lock();
    void Unlock();
    int pictureCount();

    PanoDef* panoDef; // not owned
};
