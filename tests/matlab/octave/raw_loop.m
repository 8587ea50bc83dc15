% The raw loop with three outputs, COUNT times: post a short request, then
% vantrix(2) until the third output says the server stored its reply. Each
% reply must be the device's answer; each fetch before it must find the
% request itself. Prints "raw N wrong W" (and how often the request was
% seen, to standard error).
function raw_loop(count)
  wrong = 0;
  echoes = 0;
  for k = 1:count
    payload = mod(7 * k, 255);
    request = vantrix_request(17, payload);
    if (vantrix(1, request) != 0)
      wrong = wrong + 1;
      continue;
    end
    deadline = time() + 10;
    answered = 0;
    while (! answered && time() < deadline)
      [r, row, answered] = vantrix(2);
      if (! answered)
        echoes = echoes + 1;
        if (r != 0 || ! isequal(row, payload))
          wrong = wrong + 1;
          fprintf(stderr, "post %d: before the reply, result %d row %s\n", k, r, mat2str(row));
        end
      end
    end
    expected = emulator_answer(request);
    if (r != 0 || ! answered || ! isequal(row, expected))
      wrong = wrong + 1;
      fprintf(stderr, "post %d: result %d answered %d row %s, expected %s\n", k, r, ...
              answered, mat2str(row), mat2str(expected));
    end
  end
  printf("raw %d wrong %d\n", count, wrong);
  fprintf(stderr, "requests seen before their reply: %d\n", echoes);
end
