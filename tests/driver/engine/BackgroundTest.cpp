// Background raster tests (below).
