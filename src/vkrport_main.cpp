// vkrport -- program entry (until the shell takes over).
int main()
{
    return 0;
}
