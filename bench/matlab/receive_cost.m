% Times vantrix(2) against vantrix_noop(2), a MEX function that only makes
% the same outputs, and prints both per call and their ratio. The channel
% must exist and hold the short reply [0 1 7 0].
function status = receive_cost(calls, rounds)
  status = 1;
  [result, row] = vantrix(2);
  if (result != 0 || ! isequal(row, 7))
    printf("vantrix(2) gave result %g and row %s, not 0 and [7]\n", result, mat2str(row));
    return;
  end
  % The best of several rounds, per call.
  loop = Inf; noop = Inf; real = Inf;
  for r = 1:rounds
    start = tic;
    for k = 1:calls
      a = k; b = k;
    end
    loop = min(loop, toc(start) / calls);
    start = tic;
    for k = 1:calls
      [a, b] = vantrix_noop(2);
    end
    noop = min(noop, toc(start) / calls);
    start = tic;
    for k = 1:calls
      [a, b] = vantrix(2);
    end
    real = min(real, toc(start) / calls);
  end
  if (! isequal(b, 7))
    printf("the last vantrix(2) returned %s, not [7]\n", mat2str(b));
    return;
  end
  printf("loop alone         %8.2f us per pass\n", loop * 1e6);
  printf("do-nothing MEX     %8.2f us per call\n", noop * 1e6);
  printf("vantrix(2)         %8.2f us per call\n", real * 1e6);
  printf("ratio vantrix(2) / do-nothing MEX: %.2f   (goal <= 1.5)\n", real / noop);
  printf("the same without the loop's own cost: %.2f\n", (real - loop) / (noop - loop));
  status = 0;
end
