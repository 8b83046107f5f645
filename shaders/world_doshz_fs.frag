#version 450
// World fragments of the dos look's horizon band: it has no colours, so the
// target keeps what it holds (its vertex stage already puts the band outside
// the view). The band's own program keeps the shading program, and the time
// the driver takes to make it, off the frames that draw nothing else of it.

void main()
{
    discard;
}
