#pragma once
// Marker bases of the classes that work on a panorama definition (the renderers, the
// optimiser). They carry no data and no virtual operations.

class PanoDefAlgorithms
{
};

class CRenderAlgorithms : public PanoDefAlgorithms
{
};
