#pragma once

#include <vector>

// A rectangle copied from elsewhere in the channel data into a Matrix before the frame goes out.
struct subMatrix {
    // Non-zero: always applied; 0: applied while its control channel is non-zero.
    int enabled = 0;
    // 0-based first channel of the source rectangle.
    int startChannel = 0;
    int width = 0;
    int height = 0;
    // Destination corner in the matrix.
    int xOffset = 0;
    int yOffset = 0;
    // The channel that switches a sub-matrix whose enabled is 0.
    int controlChannel = 0;
    // The part that lies inside the matrix: its first source column and row, and its size.
    int firstColumn = 0;
    int firstRow = 0;
    int visibleWidth = 0;
    int visibleHeight = 0;
};

// A block of RGB channels, row after row, into which sub-matrices are composited every frame.
class Matrix {
public:
    Matrix(int startChannel, int width, int height);

    // False, with a warning, when the source lies outside the channel buffer or is empty. Whatever lies outside
    // the matrix is cut off.
    bool AddSubMatrix(int enabled, int startChannel, int width, int height, int xOffset, int yOffset);
    void OverlaySubMatrices(unsigned char* channelData);
    void OverlaySubMatrix(unsigned char* channelData, int index);

    int startChannel;
    int width;
    int height;
    int enableChannel;
    std::vector<unsigned char> buffer;
    std::vector<subMatrix> subMatrices;

private:
    // Counts refused entries too, so an entry keeps its control channel whatever comes before it.
    int added = 0;
};
