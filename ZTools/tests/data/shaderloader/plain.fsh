#version 120
// café €

void main() {}